// Renders each tab of the administration form to a PNG, on a sample record, through the real
// load of the module:
//   admin_render_screens MODULE OUTPUT_DIR
// writes tab-1-general.png ... tab-5-historico.png at the form's size of 807 by 558, the first
// start on an empty database (primer-inicio.png), the list of keys (ayuda-atajos.png) and the
// record of changes (historial-cambios.png).

#include "framework/core/Translations.h"
#include "tests/admin/ModuleSession.h"
#include "tests/support/SampleUsers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

using Values = std::vector<std::pair<QString, QVariant>>;

// A fixed stamp: the pictures come out the same on every run.
const Values kRecord = {
    {"ACT_HORA", QDateTime(QDate(2024, 3, 15), QTime(9, 30))},
    {"ACT_SEGU", "S"},
    {"USA_DICC", "S"},
    {"USA_DICU", "N"},
    {"ENC_CLAV", "S"},
    {"INA_USUA", "S"},
    {"INA_NINT", "3"},
    {"INA_VENC", "S"},
    {"GEN_LERR", "N"},
    {"CAM_CADM", "S"},
    {"BLO_USUA", "S"},
    {"NUM_DBLO", 60},
    {"DEL_USUA", "N"},
    {"NUM_DDEL", 180},
    {"EXP_CLAV", "S"},
    {"DIA_EXPI", 5},
    {"CAM_PASS", "S"},
    {"PER_PASS", 90},
    {"RES_CLAV", "S"},
    {"HIS_USUA", "N"},
    {"UTI_ESQU", "N"},
    {"UTI_TBLE", "S"},
    {"NOM_TBLE", "TARVEX_DAT"},
    {"CON_CSEG", "S"},
    {"CON_NCSE", "3"},
    {"CON_CIGU", "S"},
    {"CON_CINV", "S"},
    {"CON_CNCA", "S"},
    {"CON_CNUC", 3},
    {"CON_IGAN", "S"},
    {"CON_INAN", "N"},
    {"CON_NCAN", "N"},
    {"USA_LOMI", "S"},
    {"LON_MINI", 6},
    {"USA_LOMA", "S"},
    {"LON_MAXI", 8},
    {"USA_HCLA", "S"},
    {"CON_DINV", 6},
    {"CON_TDIN", "M"},
    {"CON_TCAR", "A"},
    {"LET_MAYU", "S"},
    {"NUM_LMAY", 1},
    {"UTI_DIRA", "S"},
    {"NOM_DOMI", "TARVEX.LOCAL"},
    {"TIP_VALI", "N"},
    {"ADI_EMAI", "seguridad@tarvex.local"},
    {"ADI_CONT", "N"},
    {"PED_CLAV", "S"},
    {"NUM_PORT", 389},
    {"NOM_ARBO", "TARVEX"},
    {"USE_APLI", "ldap_app"},
    {"PAS_APLI", "secreto"},
};

void append(fw::DataSet &set, const Values &values) {
    set.append();
    for (const auto &[name, value] : values)
        set.fieldByName(name).setValue(value);
    set.post();
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    fw::installQtTranslations(QLocale(QLocale::Spanish, QLocale::Spain));
    if (argc != 3) {
        std::fprintf(stderr, "usage: admin_render_screens MODULE OUTPUT_DIR\n");
        return 2;
    }
    const QString module = QString::fromLocal8Bit(argv[1]);
    const QDir output(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("tarvex.db"));

    int status = 0;
    const auto save = [&](QWidget *shown, const QString &name) {
        const QString file = output.filePath(name + QStringLiteral(".png"));
        if (shown == nullptr || !shown->grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            status = 1;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    };

    // The first start, on an empty database: the first step on the first tab.
    {
        ModuleSession first(dir.filePath(QStringLiteral("vacia.db")), module);
        if (!first.ok()) {
            std::fprintf(stderr, "load failed: %s\n", qPrintable(first.error()));
            return 1;
        }
        QWidget *form = first.form();
        form->resize(807, 558);
        form->show();
        first.control<QTabWidget>("PageControl1")->setCurrentIndex(0);
        QApplication::processEvents();
        save(form, QStringLiteral("primer-inicio"));
    }

    {
        ModuleSession session(database, module);
        if (!session.ok()) {
            std::fprintf(stderr, "load failed: %s\n", qPrintable(session.error()));
            return 1;
        }
        const QString error = fwtest::insertUsers(database, {{"ADMIN", "Administrador del Sistema"},
                                                             {"JPEREZ", "Juan Pérez Gómez"},
                                                             {"MLOPEZ", "María López Ruiz"}});
        if (!error.isEmpty()) {
            std::fprintf(stderr, "cannot add the sample users: %s\n", qPrintable(error));
            return 1;
        }
        session.postRecord(kRecord);
        session.reopenRecord();
        fw::DataSet &dictionary = *session.dataSet("QryGnDicla");
        for (const char *word : {"123456", "password", "qwerty", "tarvex", "admin"})
            append(dictionary, {{"ACT_HORA", QDateTime(QDate(2024, 3, 14), QTime(17, 45))},
                                {"NOM_CLAV", word},
                                {"OBS_ERVA", "Clave de uso frecuente"}});
        fw::DataSet &history = *session.dataSet("QryGnHicla");
        const QDateTime stamped(QDate(2024, 3, 14), QTime(18, 5));
        append(history, {{"ACT_HORA", stamped},
                         {"COD_USUA", "JPEREZ"},
                         {"PAS_USUA", "abc123"},
                         {"NOM_MAQU", "PC-RRHH-01"},
                         {"NOM_USUA", "jperez"}});
        append(history, {{"ACT_HORA", stamped},
                         {"COD_USUA", "MLOPEZ"},
                         {"PAS_USUA", "Clave2024"},
                         {"NOM_MAQU", "PC-NOMINA-02"},
                         {"NOM_USUA", "mlopez"}});
        append(history, {{"ACT_HORA", stamped},
                         {"COD_USUA", "ADMIN"},
                         {"PAS_USUA", "x9"},
                         {"NOM_MAQU", "SERVIDOR"},
                         {"NOM_USUA", "admin"}});
        history.first();
        dictionary.first();

        QWidget *form = session.form();
        form->resize(807, 558);
        form->show();
        auto *pages = session.control<QTabWidget>("PageControl1");
        const char *names[] = {"tab-1-general", "tab-2-claves", "tab-3-directorio",
                               "tab-4-diccionario", "tab-5-historico"};
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            QApplication::processEvents();
            save(form, QLatin1String(names[i]));
        }

        // "Ayuda > Atajos de teclado", over the screen.
        pages->setCurrentIndex(1);
        QTimer::singleShot(0, [&] {
            QWidget *list = QApplication::activeModalWidget();
            if (list != nullptr) {
                QApplication::processEvents();
                save(list, QStringLiteral("ayuda-atajos"));
                list->close();
            } else {
                save(nullptr, QStringLiteral("ayuda-atajos"));
            }
        });
        if (auto *keys = form->findChild<QAction *>(QStringLiteral("AtajosTeclado1")))
            keys->trigger();

        // The record of changes after an edit of the record.
        fw::DataSet &record = *session.dataSet("QryGpPSegu");
        record.edit();
        record.fieldByName(QStringLiteral("LON_MINI")).setValue(8);
        record.fieldByName(QStringLiteral("USA_DICC")).setValue(QStringLiteral("N"));
        record.fieldByName(QStringLiteral("PAS_APLI")).setValue(QStringLiteral("otro"));
        record.post();
        if (auto *open = form->findChild<QAction *>(QStringLiteral("HistorialCambios1")))
            open->trigger();
        auto *changes = form->findChild<QWidget *>(QStringLiteral("FrmHistorialCambios"));
        QApplication::processEvents();
        save(changes, QStringLiteral("historial-cambios"));

        // "Probar una clave" with a candidate that breaks three rules, shown in clear.
        if (auto *open = form->findChild<QAction *>(QStringLiteral("ProbarClave1")))
            open->trigger();
        auto *trial = form->findChild<QWidget *>(QStringLiteral("FrmProbarClave"));
        if (trial != nullptr) {
            trial->findChild<QLineEdit *>(QStringLiteral("EdtUsuario"))
                ->setText(QStringLiteral("JPEREZ"));
            trial->findChild<QCheckBox *>(QStringLiteral("ChkMostrar"))->setChecked(true);
            trial->findChild<QLineEdit *>(QStringLiteral("EdtClave"))
                ->setText(QStringLiteral("qwerty"));
            trial->resize(720, 560);
            QApplication::processEvents();
        }
        save(trial, QStringLiteral("probar-clave"));
    }
    return status;
}
