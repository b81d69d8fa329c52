/*
 * Defines the host-context globals with their starting values: null strings, 0 for gByParametro,
 * and no list at all in gSlParams, which differs from an empty list.
 */
#include "framework/core/HostContext.h"

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
std::optional<QStringList> gSlParams;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
QString gStNombProg;
std::uint8_t gByParametro = 0;
QString gStCodiUsua;
