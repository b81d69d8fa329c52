#include "data/DtmGnPSegu.h"

#include "appserver/AppServer.h"
#include "data/Codes.h"
#include "forms/admin/FrmGnPSegu.h"
#include "framework/core/Flag.h"
#include "framework/core/HostContext.h"
#include "framework/data/SDCOMConnection.h"
#include "framework/forms/MessageBox.h"
#include "policy/Policy.h"

#include <cmath>
#include <span>

using namespace Qt::StringLiterals;
using fw::FieldType;

TDtmGnPSegu *DtmGnPSegu = nullptr;

namespace {

// A persistent field as the data module declares it. An empty label leaves the field name as
// the title.
struct CampoPersistente {
    QStringView name;
    FieldType type;
    int width; // characters, for strings
    bool fixed;
    QStringView label;
    fw::Field *TDtmGnPSegu::*member;
};

// GN_PSEGU, in the order of the record.
constexpr CampoPersistente CamposGpPSegu[] = {
    {u"ACT_USUA", FieldType::String, 8, true, u"Usuario", &TDtmGnPSegu::QryGpPSeguACT_USUA},
    {u"ACT_HORA", FieldType::DateTime, 0, false, u"Fecha", &TDtmGnPSegu::QryGpPSeguACT_HORA},
    {u"ACT_ESTA", FieldType::String, 1, true, u"Operación", &TDtmGnPSegu::QryGpPSeguACT_ESTA},
    {u"COD_MODU", FieldType::SmallInt, 0, false, u"Código Modulo",
     &TDtmGnPSegu::QryGpPSeguCOD_MODU},
    {u"ACT_SEGU", FieldType::String, 1, true, u"Estado Seguridad",
     &TDtmGnPSegu::QryGpPSeguACT_SEGU},
    {u"USA_DICC", FieldType::String, 1, true, u"Usa Diccionario Claves no Válidas",
     &TDtmGnPSegu::QryGpPSeguUSA_DICC},
    {u"USA_LOMI", FieldType::String, 1, true, u"Usa Longitud Mínima",
     &TDtmGnPSegu::QryGpPSeguUSA_LOMI},
    {u"LON_MINI", FieldType::SmallInt, 0, false, u"Longitud Mínima",
     &TDtmGnPSegu::QryGpPSeguLON_MINI},
    {u"USA_LOMA", FieldType::String, 1, true, u"Usa Longitud Máxima",
     &TDtmGnPSegu::QryGpPSeguUSA_LOMA},
    {u"LON_MAXI", FieldType::SmallInt, 0, false, u"Longitud Máxima",
     &TDtmGnPSegu::QryGpPSeguLON_MAXI},
    {u"CON_CIGU", FieldType::String, 1, true, u"Usuario y Clave Diferentes",
     &TDtmGnPSegu::QryGpPSeguCON_CIGU},
    {u"CON_CINV", FieldType::String, 1, true, u"Usuario y Clave no Invertidos",
     &TDtmGnPSegu::QryGpPSeguCON_CINV},
    {u"CON_CNCA", FieldType::String, 1, true, u"Usuario y Clave N Caracteres",
     &TDtmGnPSegu::QryGpPSeguCON_CNCA},
    {u"CON_CNUC", FieldType::SmallInt, 0, false, u"Usuario y Clave Caracteres",
     &TDtmGnPSegu::QryGpPSeguCON_CNUC},
    {u"CON_TCAR", FieldType::String, 1, true, u"Tipo de Caracteres en Contraseña",
     &TDtmGnPSegu::QryGpPSeguCON_TCAR},
    {u"CON_CSEG", FieldType::String, 1, true, u"Controlar Caracteres Seguiros",
     &TDtmGnPSegu::QryGpPSeguCON_CSEG},
    {u"CON_NCSE", FieldType::String, 1, true, u"Numero de Caracteres Seguidos",
     &TDtmGnPSegu::QryGpPSeguCON_NCSE},
    {u"INA_USUA", FieldType::String, 1, true, u"Inactivar Usuarios Intentos Fallidos",
     &TDtmGnPSegu::QryGpPSeguINA_USUA},
    {u"INA_NINT", FieldType::String, 1, true, u"Numero de Intentos Fallidos",
     &TDtmGnPSegu::QryGpPSeguINA_NINT},
    {u"INA_VENC", FieldType::String, 1, true, u"Inactivar Usuario por Vencimiento",
     &TDtmGnPSegu::QryGpPSeguINA_VENC},
    {u"GEN_LERR", FieldType::String, 1, true, u"Generar Log por Error de Contraseña",
     &TDtmGnPSegu::QryGpPSeguGEN_LERR},
    {u"CAM_CADM", FieldType::String, 1, true, u"Forzar Cambio de Clave por Administrador",
     &TDtmGnPSegu::QryGpPSeguCAM_CADM},
    {u"USA_HCLA", FieldType::String, 1, true, u"Usar Historico de Claves",
     &TDtmGnPSegu::QryGpPSeguUSA_HCLA},
    {u"CON_DINV", FieldType::SmallInt, 0, false, u"Duración de Invalidez de Contraseñas",
     &TDtmGnPSegu::QryGpPSeguCON_DINV},
    {u"CON_TDIN", FieldType::String, 1, true, u"Tipo de Duración de Invalidez de Contraseñas",
     &TDtmGnPSegu::QryGpPSeguCON_TDIN},
    {u"CON_IGAN", FieldType::String, 1, true, u"Contraseas Diferentes",
     &TDtmGnPSegu::QryGpPSeguCON_IGAN},
    {u"CON_INAN", FieldType::String, 1, true, u"Contraseñas No Invertidas",
     &TDtmGnPSegu::QryGpPSeguCON_INAN},
    {u"CON_NCAN", FieldType::String, 1, true, u"Contraseñas con N Caracteres",
     &TDtmGnPSegu::QryGpPSeguCON_NCAN},
    {u"CON_NUCA", FieldType::String, 1, true, u"Numero de Caracteres en Contraseñas Anteriores",
     &TDtmGnPSegu::QryGpPSeguCON_NUCA},
    {u"ENC_CLAV", FieldType::String, 1, true, u"Encripta Clave", &TDtmGnPSegu::QryGpPSeguENC_CLAV},
    {u"USU_ACTU", FieldType::String, 1, true, u"Usuario Actualiza",
     &TDtmGnPSegu::QryGpPSeguUSU_ACTU},
    {u"uti_tble", FieldType::String, 1, true, u"Controla TableSpace?",
     &TDtmGnPSegu::QryGpPSeguuti_tble},
    {u"nom_tble", FieldType::String, 30, true, u"Nombre TableSpace",
     &TDtmGnPSegu::QryGpPSegunom_tble},
    {u"UTI_DIRA", FieldType::String, 1, false, u"Utiliza Directorio Activo",
     &TDtmGnPSegu::QryGpPSeguUTI_DIRA},
    {u"NOM_DOMI", FieldType::String, 30, false, u"Nombre Dominio",
     &TDtmGnPSegu::QryGpPSeguNOM_DOMI},
    {u"TIP_VALI", FieldType::String, 1, false, u"Tipo de validación (AND - OR) ",
     &TDtmGnPSegu::QryGpPSeguTIP_VALI},
    {u"BLO_USUA", FieldType::String, 1, true, u"Bloquea Usuario por Inactividad?",
     &TDtmGnPSegu::QryGpPSeguBLO_USUA},
    {u"NUM_DBLO", FieldType::Float, 0, false, u"Dias Inactividad Para Bloqueo",
     &TDtmGnPSegu::QryGpPSeguNUM_DBLO},
    {u"DEL_USUA", FieldType::String, 1, true, u"Borra Usuario por Inactividad",
     &TDtmGnPSegu::QryGpPSeguDEL_USUA},
    {u"NUM_DDEL", FieldType::Float, 0, false, u"Dias Inactividad Para Borrado",
     &TDtmGnPSegu::QryGpPSeguNUM_DDEL},
    {u"EXP_CLAV", FieldType::String, 1, true, u"Expira Clave?", &TDtmGnPSegu::QryGpPSeguEXP_CLAV},
    {u"DIA_EXPI", FieldType::Float, 0, false, u"Dias para Expiración Clave",
     &TDtmGnPSegu::QryGpPSeguDIA_EXPI},
    {u"CAM_PASS", FieldType::String, 1, true, u"Cambio de Clave por Tiempo",
     &TDtmGnPSegu::QryGpPSeguCAM_PASS},
    {u"PER_PASS", FieldType::Float, 0, false, u"Dias para Cambio de Clave",
     &TDtmGnPSegu::QryGpPSeguPER_PASS},
    {u"ADI_EMAI", FieldType::String, 50, false, u"E-mail Admón Dominio",
     &TDtmGnPSegu::QryGpPSeguADI_EMAI},
    {u"ADI_CONT", FieldType::String, 1, true, u"Crea Usuarios con Contratos?",
     &TDtmGnPSegu::QryGpPSeguADI_CONT},
    {u"NUM_PORT", FieldType::SmallInt, 0, false, u"Número de Puerto",
     &TDtmGnPSegu::QryGpPSeguNUM_PORT},
    {u"NOM_ARBO", FieldType::String, 10, true, u"Nombre Arbol", &TDtmGnPSegu::QryGpPSeguNOM_ARBO},
    {u"USE_APLI", FieldType::String, 30, true, u"Usuario Aplicaciones",
     &TDtmGnPSegu::QryGpPSeguUSE_APLI},
    {u"PAS_APLI", FieldType::String, 30, true, u"Password Aplicaciones",
     &TDtmGnPSegu::QryGpPSeguPAS_APLI},
    {u"LET_MAYU", FieldType::String, 1, true, u"Letras Mayúsculas?",
     &TDtmGnPSegu::QryGpPSeguLET_MAYU},
    {u"NUM_LMAY", FieldType::SmallInt, 0, false, u"Número de letras mayúsculas",
     &TDtmGnPSegu::QryGpPSeguNUM_LMAY},
    {u"RES_CLAV", FieldType::String, 1, true, u"Reseteo de clave por el usuario?",
     &TDtmGnPSegu::QryGpPSeguRES_CLAV},
    {u"USA_DICU", FieldType::String, 1, true, u"Diccionario de Usuarios Débiles",
     &TDtmGnPSegu::QryGpPSeguUSA_DICU},
    {u"HIS_USUA", FieldType::String, 1, true, u"Histórico de Usuarios",
     &TDtmGnPSegu::QryGpPSeguHIS_USUA},
    {u"UTI_ESQU", FieldType::String, 1, true, u"Utilizar Esquema Seguridad",
     &TDtmGnPSegu::QryGpPSeguUTI_ESQU},
    {u"PED_CLAV", FieldType::String, 1, true, u"Pedir clave inicio de sesión, Directorio Activo",
     &TDtmGnPSegu::QryGpPSeguPED_CLAV},
};

constexpr CampoPersistente CamposGnDicla[] = {
    {u"ACT_USUA", FieldType::String, 8, true, u"Usuario", &TDtmGnPSegu::QryGnDiclaACT_USUA},
    {u"ACT_HORA", FieldType::DateTime, 0, false, u"Fecha", &TDtmGnPSegu::QryGnDiclaACT_HORA},
    {u"ACT_ESTA", FieldType::String, 1, true, u"Operación", &TDtmGnPSegu::QryGnDiclaACT_ESTA},
    {u"NOM_CLAV", FieldType::String, 100, true, u"Clave", &TDtmGnPSegu::QryGnDiclaNOM_CLAV},
    {u"OBS_ERVA", FieldType::String, 255, true, u"Observaciones", &TDtmGnPSegu::QryGnDiclaOBS_ERVA},
};

// The audit fields of the history carry no label: their names are their titles.
constexpr CampoPersistente CamposGnHicla[] = {
    {u"ACT_USUA", FieldType::String, 8, true, u"", &TDtmGnPSegu::QryGnHiclaACT_USUA},
    {u"ACT_HORA", FieldType::DateTime, 0, false, u"", &TDtmGnPSegu::QryGnHiclaACT_HORA},
    {u"ACT_ESTA", FieldType::String, 1, true, u"", &TDtmGnPSegu::QryGnHiclaACT_ESTA},
    {u"COD_USUA", FieldType::String, 8, true, u"Usuario", &TDtmGnPSegu::QryGnHiclaCOD_USUA},
    {u"PAS_USUA", FieldType::String, 100, true, u"Clave", &TDtmGnPSegu::QryGnHiclaPAS_USUA},
    {u"NOM_MAQU", FieldType::String, 50, true, u"Maquina", &TDtmGnPSegu::QryGnHiclaNOM_MAQU},
    {u"NOM_USUA", FieldType::String, 50, true, u"Usuario Red", &TDtmGnPSegu::QryGnHiclaNOM_USUA},
};

constexpr CampoPersistente CamposGnUsuar[] = {
    {u"cod_usua", FieldType::String, 8, true, u"", &TDtmGnPSegu::QryGnUsuarcod_usua},
    {u"nom_usua", FieldType::String, 40, true, u"", &TDtmGnPSegu::QryGnUsuarnom_usua},
};

// Beyond this many characters a password cannot be encrypted, so the maximum length may not
// exceed it while the maximum applies.
constexpr int MaximoCaracteresClave = 8;

// Every dataset of the module uses the administration form's connection. The form is created
// after the data module, so the reference is resolved at each open.
fw::SDCOMConnection *ConexionFormulario() {
    return FrmGnPSegu != nullptr ? FrmGnPSegu->DCOMCnction : nullptr;
}

fw::SClientDataSet *CrearDataSet(QObject *owner, const QString &name, const QStringList &sql,
                                 const QString &provider, const QString &mainTable) {
    auto *dataSet = new fw::SClientDataSet(owner);
    dataSet->setObjectName(name);
    dataSet->SQL = sql;
    dataSet->CommandText = sql.join(u'\n');
    dataSet->ProviderName = provider;
    dataSet->SMainTable = mainTable;
    dataSet->SAuditFields = true;
    dataSet->Company = 0;
    dataSet->setRemoteServerReference(ConexionFormulario);
    return dataSet;
}

void CrearCampos(TDtmGnPSegu &module, fw::DataSet &dataSet,
                 std::span<const CampoPersistente> campos) {
    for (const CampoPersistente &campo : campos) {
        fw::Field &field = dataSet.addField(campo.name.toString(), campo.type, campo.width);
        field.setFixedChar(campo.fixed);
        if (!campo.label.isEmpty())
            field.setDisplayLabel(campo.label.toString());
        module.*campo.member = &field;
    }
}

// An 8-bit string in the system's default code page. Qt's local 8-bit encoding is UTF-8 on
// Linux, so every code survives the round trip unchanged (a lone surrogate becomes U+FFFD).
QString ComoOchoBits(const QString &text) {
    return QString::fromLocal8Bit(text.toLocal8Bit());
}

// The logged-in user's code as the audit stamp stores it. A code longer than the field is
// refused rather than cut, so that a change is never put down to the user whose code the cut
// one would be; an edit is then cancelled, so no change goes to the server without its stamp.
QString UsuarioAuditoria(fw::Field &usuario) {
    const QString codigo = ComoOchoBits(gStCodiUsua);
    if (codigo.size() <= usuario.size())
        return codigo;
    if (usuario.dataSet().state() == fw::DataSetState::Edit)
        usuario.dataSet().cancel();
    throw fw::DataSetError(
        u"El código de usuario \"%1\" tiene más de %2 caracteres: no cabe en el campo \"%3\" "
        "de la auditoría."_s.arg(codigo)
            .arg(usuario.size())
            .arg(usuario.displayLabel()));
}

// The application server's clock, asked for each stamp. Failures are raised as they come: the
// caller's state tells the user what happened to the row.
QDateTime HoraServidor() {
    fw::SDCOMConnection *conexion = ConexionFormulario();
    if (conexion == nullptr)
        throw fw::DataSetError(u"No hay conexión con el servidor de aplicaciones para leer su "
                               "fecha y hora."_s);
    const QVariant respuesta = conexion->AppServer().call(u"BuscarFechaServidor"_s);
    if (respuesta.metaType().id() == QMetaType::QDateTime && respuesta.toDateTime().isValid())
        return respuesta.toDateTime();
    bool ok = false;
    const double fecha = respuesta.toDouble(&ok);
    const QDateTime hora = ok && std::isfinite(fecha) ? appserver::fromOleDate(fecha) : QDateTime();
    if (!hora.isValid())
        throw fw::DataSetError(u"El servidor de aplicaciones no devolvió una fecha válida "
                               "(BuscarFechaServidor: \"%1\")."_s.arg(respuesta.toString()));
    return hora;
}

} // namespace

TDtmGnPSegu::TDtmGnPSegu(QObject *owner)
    : QObject(owner) {
    setObjectName(u"DtmGnPSegu"_s);
    CrearQryGpPSegu();
    CrearQryGnDicla();
    DtsGnDicla = new fw::DataSource(this);
    DtsGnDicla->setObjectName(u"DtsGnDicla"_s);
    DtsGnDicla->setDataSet(QryGnDicla);
    CrearQryGnHicla();
    DtsGnHicla = new fw::DataSource(this);
    DtsGnHicla->setObjectName(u"DtsGnHicla"_s);
    DtsGnHicla->setDataSet(QryGnHicla);
    CrearQryGnUsuar();
    frxPDFExport1 = new QObject(this);
    frxPDFExport1->setObjectName(u"frxPDFExport1"_s);
}

TDtmGnPSegu::~TDtmGnPSegu() {
    // Events go off on every dataset before any closes: no handler may reach the form, or a
    // dataset already closed, while the module goes away.
    fw::DataSet *const dataSets[] = {QryGpPSegu, QryGnDicla, QryGnHicla, QryGnUsuar};
    for (fw::DataSet *dataSet : dataSets)
        dataSet->setEventsEnabled(false);
    for (fw::DataSet *dataSet : dataSets)
        dataSet->close();
}

void TDtmGnPSegu::CrearQryGpPSegu() {
    QryGpPSegu = CrearDataSet(this, u"QryGpPSegu"_s, {u"SELECT * FROM GN_PSEGU"_s},
                              u"DtsPGpPSegu"_s, u"GN_PSEGU"_s);
    QryGpPSegu->StoreDefs = true;
    CrearCampos(*this, *QryGpPSegu, CamposGpPSegu);
    QryGpPSeguCOD_MODU->setProviderFlags(fw::pfInUpdate | fw::pfInWhere | fw::pfInKey);
    // A grid of the record starts with the date of the stamp, then its user.
    QryGpPSeguACT_HORA->setIndex(0);

    QryGpPSegu->OnNewRecord = std::bind_front(&TDtmGnPSegu::QryGpPSeguNewRecord, this);
    QryGpPSegu->AfterEdit = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterEdit, this);
    QryGpPSegu->AfterOpen = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterOpen, this);
    QryGpPSegu->AfterClose = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterClose, this);
    QryGpPSegu->AfterInsert = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterInsert, this);
    QryGpPSegu->AfterPost = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterPost, this);
    QryGpPSegu->AfterCancel = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterCancel, this);
    QryGpPSegu->AfterDelete = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterDelete, this);
    QryGpPSegu->AfterScroll = std::bind_front(&TDtmGnPSegu::QryGpPSeguAfterScroll, this);
    QryGpPSeguLON_MAXI->OnValidate
        = std::bind_front(&TDtmGnPSegu::QryGpPSeguLON_MAXIValidate, this);
    QryGpPSeguENC_CLAV->OnValidate
        = std::bind_front(&TDtmGnPSegu::QryGpPSeguENC_CLAVValidate, this);
}

void TDtmGnPSegu::CrearQryGnDicla() {
    QryGnDicla = CrearDataSet(this, u"QryGnDicla"_s, {u"SELECT * FROM GN_DICLA"_s},
                              u"DtsPGnDicla"_s, u"GN_DICLA"_s);
    CrearCampos(*this, *QryGnDicla, CamposGnDicla);
    QryGnDicla->OnNewRecord = std::bind_front(&TDtmGnPSegu::QryGnDiclaNewRecord, this);
    QryGnDicla->AfterEdit = std::bind_front(&TDtmGnPSegu::QryGnDiclaAfterEdit, this);
}

void TDtmGnPSegu::CrearQryGnHicla() {
    QryGnHicla = CrearDataSet(this, u"QryGnHicla"_s, {u"SELECT * FROM GN_HICLA"_s},
                              u"DtsPGnHicla"_s, u"GN_HICLA"_s);
    CrearCampos(*this, *QryGnHicla, CamposGnHicla);
    QryGnHiclaDtfNmbUsuar
        = &QryGnHicla->addField(u"DtfNmbUsuar"_s, FieldType::String, 40, fw::FieldKind::Calculated);
    QryGnHiclaDtfNmbUsuar->setDisplayLabel(u"Nombre Usuario"_s);
    QryGnHicla->OnNewRecord = std::bind_front(&TDtmGnPSegu::QryGnHiclaNewRecord, this);
    QryGnHicla->AfterEdit = std::bind_front(&TDtmGnPSegu::QryGnHiclaAfterEdit, this);
    QryGnHicla->OnCalcFields = std::bind_front(&TDtmGnPSegu::QryGnHiclaCalcFields, this);
}

void TDtmGnPSegu::CrearQryGnUsuar() {
    QryGnUsuar
        = CrearDataSet(this, u"QryGnUsuar"_s, {u"select cod_usua, nom_usua"_s, u"from gn_usuar"_s},
                       u"DtsPGnUsuar"_s, QString());
    CrearCampos(*this, *QryGnUsuar, CamposGnUsuar);
}

// --- Security parameter record ------------------------------------------------------------

void TDtmGnPSegu::QryGpPSeguNewRecord(fw::DataSet &) {
    EstamparAuditoriaLocal(*QryGpPSeguACT_USUA, *QryGpPSeguACT_HORA, *QryGpPSeguACT_ESTA,
                           codes::ActEstaAlta);
    QryGpPSeguCOD_MODU->setValue(1);
    // Empty, not "N": these two start out undetermined.
    QryGpPSeguCON_NUCA->setValue(u""_s);
    QryGpPSeguCON_CSEG->setValue(u""_s);
    for (fw::Field *flag :
         {QryGpPSeguACT_SEGU, QryGpPSeguUSA_DICC, QryGpPSeguUSA_LOMI, QryGpPSeguUSA_LOMA,
          QryGpPSeguCON_CIGU, QryGpPSeguCON_CINV, QryGpPSeguCON_CNCA})
        flag->setValue(fw::flag::No);
    QryGpPSeguCON_TCAR->setValue(codes::ConTcarNuevo.toString());
    for (fw::Field *flag :
         {QryGpPSeguINA_USUA, QryGpPSeguINA_VENC, QryGpPSeguGEN_LERR, QryGpPSeguCAM_CADM,
          QryGpPSeguUSA_HCLA, QryGpPSeguCON_INAN, QryGpPSeguCON_NCAN, QryGpPSeguCON_IGAN})
        flag->setValue(fw::flag::No);
}

// Entering edit stamps the record before any value changes; the form's enabling stays as it is.
void TDtmGnPSegu::QryGpPSeguAfterEdit(fw::DataSet &) {
    EstamparAuditoriaLocal(*QryGpPSeguACT_USUA, *QryGpPSeguACT_HORA, *QryGpPSeguACT_ESTA,
                           codes::ActEstaModificacion);
}

void TDtmGnPSegu::QryGpPSeguAfterOpen(fw::DataSet &) {
    RefrescarFormulario();
}
void TDtmGnPSegu::QryGpPSeguAfterClose(fw::DataSet &) {
    RefrescarFormulario();
}
void TDtmGnPSegu::QryGpPSeguAfterInsert(fw::DataSet &) {
    RefrescarFormulario();
}
void TDtmGnPSegu::QryGpPSeguAfterPost(fw::DataSet &) {
    RefrescarFormulario();
    AvisarIncoherencias();
}

void TDtmGnPSegu::AvisarIncoherencias() {
    QVariantMap values;
    for (int i = 0; i < QryGpPSegu->fieldCount(); ++i) {
        const fw::Field &field = QryGpPSegu->field(i);
        if (!field.isCalculated())
            values.insert(field.fieldName(), field.value());
    }
    QStringList incoherent;
    for (const policy::Advice &advice : policy::revisarPolitica(policy::PolicyRecord(values))) {
        if (advice.incoherent)
            incoherent << QStringLiteral("- ") + advice.text;
    }
    // A warning, not a refusal: the record stays as posted. The advice is on "Probar una clave".
    if (!incoherent.isEmpty())
        fw::ShowMessage(QStringLiteral("El registro se guardó, pero algunos valores no se pueden "
                                       "aplicar:\n")
                        + incoherent.join(u'\n'));
}
void TDtmGnPSegu::QryGpPSeguAfterCancel(fw::DataSet &) {
    RefrescarFormulario();
}
void TDtmGnPSegu::QryGpPSeguAfterDelete(fw::DataSet &) {
    RefrescarFormulario();
}
void TDtmGnPSegu::QryGpPSeguAfterScroll(fw::DataSet &) {
    RefrescarFormulario();
}

// While the maximum length applies it may not exceed what can be encrypted. The field yields the
// value being validated.
void TDtmGnPSegu::QryGpPSeguLON_MAXIValidate(fw::Field &) {
    if (!QryGpPSeguLON_MAXI->isNull() && fw::flag::isYes(QryGpPSeguUSA_LOMA->value())
        && QryGpPSeguLON_MAXI->asInteger() > MaximoCaracteresClave)
        throw fw::DataSetError(u"El Máximo de Caracteres Permitidos en el Clave son Ocho(8)"_s);
}

// The same limit seen from the other side: encryption cannot be switched on over a longer
// maximum (which a record gets when the maximum was typed before its check box).
void TDtmGnPSegu::QryGpPSeguENC_CLAVValidate(fw::Field &) {
    if (fw::flag::isYes(QryGpPSeguENC_CLAV->value()) && fw::flag::isYes(QryGpPSeguUSA_LOMA->value())
        && QryGpPSeguLON_MAXI->asInteger() > MaximoCaracteresClave)
        throw fw::DataSetError(
            u"Para Encriptar la Clave La Longitud No Puede Superar 8 Caracteres"_s);
}

// --- Dictionary and history -----------------------------------------------------------------

void TDtmGnPSegu::QryGnDiclaNewRecord(fw::DataSet &) {
    EstamparAuditoriaServidor(*QryGnDiclaACT_USUA, *QryGnDiclaACT_HORA, *QryGnDiclaACT_ESTA,
                              codes::ActEstaAlta);
}

void TDtmGnPSegu::QryGnDiclaAfterEdit(fw::DataSet &) {
    EstamparAuditoriaServidor(*QryGnDiclaACT_USUA, *QryGnDiclaACT_HORA, *QryGnDiclaACT_ESTA,
                              codes::ActEstaModificacion);
}

void TDtmGnPSegu::QryGnHiclaNewRecord(fw::DataSet &) {
    EstamparAuditoriaServidor(*QryGnHiclaACT_USUA, *QryGnHiclaACT_HORA, *QryGnHiclaACT_ESTA,
                              codes::ActEstaAlta);
}

void TDtmGnPSegu::QryGnHiclaAfterEdit(fw::DataSet &) {
    EstamparAuditoriaServidor(*QryGnHiclaACT_USUA, *QryGnHiclaACT_HORA, *QryGnHiclaACT_ESTA,
                              codes::ActEstaModificacion);
}

// The user's name by its code, the user list opened at the first row that has a user code. A
// code's name is read once and kept for the life of the module: a user added after its code was
// first looked up shows no name.
void TDtmGnPSegu::QryGnHiclaCalcFields(fw::DataSet &) {
    if (QryGnHiclaCOD_USUA->isNull()) {
        QryGnHiclaDtfNmbUsuar->setValue(u""_s);
        return;
    }
    QryGnHiclaDtfNmbUsuar->setValue(NombreUsuario(ComoOchoBits(QryGnHiclaCOD_USUA->asString())));
}

QString TDtmGnPSegu::NombreUsuario(const QString &codigo) {
    if (!QryGnUsuar->active()) {
        QryGnUsuar->open();
        for (int row = 0; row < QryGnUsuar->recordCount(); ++row) {
            nombresUsuario_.insert(QryGnUsuar->valueAt(row, *QryGnUsuarcod_usua).toString(),
                                   QryGnUsuar->valueAt(row, *QryGnUsuarnom_usua).toString());
        }
        listaUsuariosCompleta_ = !QryGnUsuar->canFetchMore();
    }
    if (const auto known = nombresUsuario_.constFind(codigo); known != nombresUsuario_.cend())
        return *known;
    if (listaUsuariosCompleta_) {
        nombresUsuario_.insert(codigo, QString());
        return {};
    }
    // The database compares CHAR values without their trailing blanks: the whole value, in its
    // letter case, is compared here.
    const appserver::DataPacket found = QryGnUsuar->remoteServer()->server().fetch(
        QryGnUsuar->ProviderName, u"select cod_usua, nom_usua from gn_usuar where cod_usua = ?"_s,
        {codigo});
    QString nombre;
    for (const QVariantList &row : found.rows) {
        if (row.value(0).toString() == codigo) {
            nombre = row.value(1).toString();
            break;
        }
    }
    nombresUsuario_.insert(codigo, nombre);
    return nombre;
}

// --- Helpers --------------------------------------------------------------------------------

void TDtmGnPSegu::RefrescarFormulario() {
    if (FrmGnPSegu != nullptr)
        FrmGnPSegu->RefrescarCampos();
}

void TDtmGnPSegu::EstamparAuditoriaLocal(fw::Field &usuario, fw::Field &hora, fw::Field &estado,
                                         QStringView operacion) {
    usuario.setValue(UsuarioAuditoria(usuario));
    hora.setValue(WorkstationClock());
    estado.setValue(operacion.toString());
}

// Step by step: when the server call fails, the user code is already written and the time and
// operation keep their values (an insert is abandoned altogether by its dataset).
void TDtmGnPSegu::EstamparAuditoriaServidor(fw::Field &usuario, fw::Field &hora, fw::Field &estado,
                                            QStringView operacion) {
    usuario.setValue(UsuarioAuditoria(usuario));
    hora.setValue(HoraServidor());
    estado.setValue(operacion.toString());
}
