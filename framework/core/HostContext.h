#pragma once
// The host-context globals: the values a host hands a module at load, kept for the framework to
// read. A load is their only writer in a module; they keep their last values after an unload.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// Connection and login values of the load, in the order the host passes them.
extern QString gStProtocolo;
extern QString gStAliasCnx;
extern QString gStParSrv;
extern QString gStParUsu;
extern QString gStParPas;
extern QString gStParEmp;

// Extra parameters: the host's text, then the filter condition chosen by the tokenizer.
extern QString gStParHpv;
// The entries of the extra parameters, in order; empty until a load brings a non-blank text.
extern std::optional<QStringList> gSlParams;

extern QString gStVersionCliente;
extern QString gStFechaCliente;

// Identity of the module's application server.
extern QString gStServerGUID;
extern QString gStServerName;
extern QString gStServerGUIDNet;
extern QString gStServerNameNet;
extern QString gStPublicKeyToken;

// Set by a form's start-up.
extern QString gStNombProg;
extern std::uint8_t gByParametro;

// The logged-in user's code, set when the connection to the application server is made.
extern QString gStCodiUsua;
