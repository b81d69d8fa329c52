#pragma once
// The data module: every dataset of the module with its fields, the new-row defaults, the audit
// stamps, the validations on the maximum password length and the calculated user name. Its
// datasets name the administration form's connection as their remote server, so they can be
// opened only once the form exists.

#include "framework/core/Application.h"
#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <functional>

class TDtmGnPSegu : public QObject, public fw::Creatable {
    Q_OBJECT
public:
    explicit TDtmGnPSegu(QObject *owner);
    // Closes every dataset with its events off: no refresh reaches the form while the module goes.
    ~TDtmGnPSegu() override;

    // The components, in creation order. All are children of the data module, which frees them;
    // fields belong to their dataset.
    fw::SClientDataSet *QryGpPSegu = nullptr; // the security parameter record, GN_PSEGU
    fw::SClientDataSet *QryGnDicla = nullptr; // weak-password dictionary, GN_DICLA
    fw::DataSource *DtsGnDicla = nullptr;
    fw::SClientDataSet *QryGnHicla = nullptr; // password history, GN_HICLA
    fw::DataSource *DtsGnHicla = nullptr;
    fw::SClientDataSet *QryGnUsuar = nullptr; // the suite's users, read only, opened on first need
    QObject *frxPDFExport1 = nullptr;         // PDF export; no operation of the module uses it

    // Fields of QryGpPSegu, in the order of the table (ACT_HORA is presented first).
    fw::Field *QryGpPSeguACT_USUA = nullptr;
    fw::Field *QryGpPSeguACT_HORA = nullptr;
    fw::Field *QryGpPSeguACT_ESTA = nullptr;
    fw::Field *QryGpPSeguCOD_MODU = nullptr;
    fw::Field *QryGpPSeguACT_SEGU = nullptr;
    fw::Field *QryGpPSeguUSA_DICC = nullptr;
    fw::Field *QryGpPSeguUSA_LOMI = nullptr;
    fw::Field *QryGpPSeguLON_MINI = nullptr;
    fw::Field *QryGpPSeguUSA_LOMA = nullptr;
    fw::Field *QryGpPSeguLON_MAXI = nullptr;
    fw::Field *QryGpPSeguCON_CIGU = nullptr;
    fw::Field *QryGpPSeguCON_CINV = nullptr;
    fw::Field *QryGpPSeguCON_CNCA = nullptr;
    fw::Field *QryGpPSeguCON_CNUC = nullptr;
    fw::Field *QryGpPSeguCON_TCAR = nullptr;
    fw::Field *QryGpPSeguCON_CSEG = nullptr;
    fw::Field *QryGpPSeguCON_NCSE = nullptr;
    fw::Field *QryGpPSeguINA_USUA = nullptr;
    fw::Field *QryGpPSeguINA_NINT = nullptr;
    fw::Field *QryGpPSeguINA_VENC = nullptr;
    fw::Field *QryGpPSeguGEN_LERR = nullptr;
    fw::Field *QryGpPSeguCAM_CADM = nullptr;
    fw::Field *QryGpPSeguUSA_HCLA = nullptr;
    fw::Field *QryGpPSeguCON_DINV = nullptr;
    fw::Field *QryGpPSeguCON_TDIN = nullptr;
    fw::Field *QryGpPSeguCON_IGAN = nullptr;
    fw::Field *QryGpPSeguCON_INAN = nullptr;
    fw::Field *QryGpPSeguCON_NCAN = nullptr;
    fw::Field *QryGpPSeguCON_NUCA = nullptr;
    fw::Field *QryGpPSeguENC_CLAV = nullptr;
    fw::Field *QryGpPSeguUSU_ACTU = nullptr;
    fw::Field *QryGpPSeguuti_tble = nullptr;
    fw::Field *QryGpPSegunom_tble = nullptr;
    fw::Field *QryGpPSeguUTI_DIRA = nullptr;
    fw::Field *QryGpPSeguNOM_DOMI = nullptr;
    fw::Field *QryGpPSeguTIP_VALI = nullptr;
    fw::Field *QryGpPSeguBLO_USUA = nullptr;
    fw::Field *QryGpPSeguNUM_DBLO = nullptr;
    fw::Field *QryGpPSeguDEL_USUA = nullptr;
    fw::Field *QryGpPSeguNUM_DDEL = nullptr;
    fw::Field *QryGpPSeguEXP_CLAV = nullptr;
    fw::Field *QryGpPSeguDIA_EXPI = nullptr;
    fw::Field *QryGpPSeguCAM_PASS = nullptr;
    fw::Field *QryGpPSeguPER_PASS = nullptr;
    fw::Field *QryGpPSeguADI_EMAI = nullptr;
    fw::Field *QryGpPSeguADI_CONT = nullptr;
    fw::Field *QryGpPSeguNUM_PORT = nullptr;
    fw::Field *QryGpPSeguNOM_ARBO = nullptr;
    fw::Field *QryGpPSeguUSE_APLI = nullptr;
    fw::Field *QryGpPSeguPAS_APLI = nullptr;
    fw::Field *QryGpPSeguLET_MAYU = nullptr;
    fw::Field *QryGpPSeguNUM_LMAY = nullptr;
    fw::Field *QryGpPSeguRES_CLAV = nullptr;
    fw::Field *QryGpPSeguUSA_DICU = nullptr;
    fw::Field *QryGpPSeguHIS_USUA = nullptr;
    fw::Field *QryGpPSeguUTI_ESQU = nullptr;
    fw::Field *QryGpPSeguPED_CLAV = nullptr;

    // Fields of QryGnDicla.
    fw::Field *QryGnDiclaACT_USUA = nullptr;
    fw::Field *QryGnDiclaACT_HORA = nullptr;
    fw::Field *QryGnDiclaACT_ESTA = nullptr;
    fw::Field *QryGnDiclaNOM_CLAV = nullptr;
    fw::Field *QryGnDiclaOBS_ERVA = nullptr;

    // Fields of QryGnHicla; DtfNmbUsuar is calculated from QryGnUsuar.
    fw::Field *QryGnHiclaACT_USUA = nullptr;
    fw::Field *QryGnHiclaACT_HORA = nullptr;
    fw::Field *QryGnHiclaACT_ESTA = nullptr;
    fw::Field *QryGnHiclaCOD_USUA = nullptr;
    fw::Field *QryGnHiclaPAS_USUA = nullptr;
    fw::Field *QryGnHiclaNOM_MAQU = nullptr;
    fw::Field *QryGnHiclaNOM_USUA = nullptr;
    fw::Field *QryGnHiclaDtfNmbUsuar = nullptr;

    // Fields of QryGnUsuar.
    fw::Field *QryGnUsuarcod_usua = nullptr;
    fw::Field *QryGnUsuarnom_usua = nullptr;

    // The workstation's clock, which stamps the security parameter record. Tests replace it.
    std::function<QDateTime()> WorkstationClock = [] { return QDateTime::currentDateTime(); };

    // Event handlers, bound to the hooks of their dataset or field. Each receives the object that
    // raised the event and works on the data module's own components instead.
    void QryGpPSeguNewRecord(fw::DataSet &DataSet);
    void QryGpPSeguAfterEdit(fw::DataSet &DataSet);
    void QryGpPSeguAfterOpen(fw::DataSet &DataSet);
    void QryGpPSeguAfterClose(fw::DataSet &DataSet);
    void QryGpPSeguAfterInsert(fw::DataSet &DataSet);
    void QryGpPSeguAfterPost(fw::DataSet &DataSet);
    // After a post: the record's values that cannot work together, in one message box.
    void AvisarIncoherencias();
    void QryGpPSeguAfterCancel(fw::DataSet &DataSet);
    void QryGpPSeguAfterDelete(fw::DataSet &DataSet);
    void QryGpPSeguAfterScroll(fw::DataSet &DataSet);
    void QryGpPSeguLON_MAXIValidate(fw::Field &Sender);
    void QryGpPSeguENC_CLAVValidate(fw::Field &Sender);
    void QryGnDiclaNewRecord(fw::DataSet &DataSet);
    void QryGnDiclaAfterEdit(fw::DataSet &DataSet);
    void QryGnHiclaNewRecord(fw::DataSet &DataSet);
    void QryGnHiclaAfterEdit(fw::DataSet &DataSet);
    void QryGnHiclaCalcFields(fw::DataSet &DataSet);

private:
    void CrearQryGpPSegu();
    void CrearQryGnDicla();
    void CrearQryGnHicla();
    void CrearQryGnUsuar();
    void RefrescarFormulario();
    QString NombreUsuario(const QString &codigo);
    // Names by user code (whole code, letter case significant), kept for the life of the module:
    // the first packet of QryGnUsuar, then one indexed query per code not met yet.
    QHash<QString, QString> nombresUsuario_;
    bool listaUsuariosCompleta_ = false; // the first packet held every user
    void EstamparAuditoriaLocal(fw::Field &usuario, fw::Field &hora, fw::Field &estado,
                                QStringView operacion);
    void EstamparAuditoriaServidor(fw::Field &usuario, fw::Field &hora, fw::Field &estado,
                                   QStringView operacion);
};

// Module-wide reference; null until the load creates the data module.
extern TDtmGnPSegu *DtmGnPSegu;
