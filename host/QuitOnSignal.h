#pragma once
// Ends the event loop on SIGINT, SIGTERM and SIGHUP, so the module is unloaded and the window
// closed as on a normal quit instead of the process dying with the module loaded.

// First thing in main(): from here on these signals are held for the event loop. False when
// they could not be hooked.
bool holdTerminationSignals();
// Once the QApplication exists: a held signal, earlier or later, ends its event loop.
void quitOnHeldTerminationSignals();
