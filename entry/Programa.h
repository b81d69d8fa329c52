#pragma once
// Creation and destruction of the module's three objects.

// Creates, through the application object, the data module DtmGnPSegu, then the form FrmGnPSegu,
// then the lookup dialog Captura, and sets gFrmPrograma to the form. The order matters: the
// form's start-up works on the complete data module, and the data module's datasets reach the
// form through FrmGnPSegu while it is being created. Throws what creation throws; the objects
// created before the failure stay (LiberarPrograma frees them). Until the unload, an application
// shutdown runs LiberarPrograma, so the objects go in their own order then too.
void CrearPrograma();

// Frees the lookup dialog, then the data module (its datasets close while the form still
// exists), then closes the form (its close handlers run) and frees it; each only if it exists.
// Clears the references, so a second call does nothing.
void LiberarPrograma() noexcept;
