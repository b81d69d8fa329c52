// Renders each tab of the administration form to a PNG, on a sample record, through the real
// load of the module:
//   admin_render_screens MODULE OUTPUT_DIR
// writes tab-1-general.png ... tab-5-historico.png at the form's size of 807 by 558, the first
// start on an empty database (primer-inicio.png), the list of keys (ayuda-atajos.png), the
// record of changes (historial-cambios.png), the trial of a password (probar-clave.png), and the
// dictionary's import summary over its tab (diccionario-importar.png) and its search
// (diccionario-buscar.png).

#include "framework/core/Translations.h"
#include "tests/admin/ModuleSession.h"
#include "tests/support/SampleUsers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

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

// A word list as administrators find them: common words with the digits and years people add,
// long runs of a word and a number, repeats in another letter case, some already in the
// dictionary, blank lines and one line far too long.
QByteArray sampleWordList() {
    const char *words[]
        = {"sol",      "luna",     "verano",  "invierno", "primavera", "futbol",    "amor",
           "madrid",   "sevilla",  "soledad", "girasol",  "parasol",   "dragon",    "princesa",
           "estrella", "mariposa", "tesoro",  "familia",  "hola",      "bienvenido"};
    const char *endings[] = {"", "1", "12", "123", "2023", "2024", "!", "*"};
    QByteArray list;
    for (const char *word : words) {
        for (const char *ending : endings)
            list += QByteArray(word) + ending + '\n';
        list += QByteArray(word).toUpper() + "2024\n\n";
    }
    for (const char *word : {"clave", "password", "qwerty"}) {
        for (int n = 0; n < 5000; ++n)
            list += word + QByteArray::number(n) + '\n';
    }
    for (const char *known : {"QWERTY", "123456", "Password", "Admin"})
        list += QByteArray(known) + '\n';
    list += QByteArray(120, 'x') + '\n';
    return list;
}

// Runs action while the dialogs it opens are answered: the file dialog names file, the import
// summary is drawn over the form into summary and accepted, the message that follows closed.
void importAnswering(QWidget *form, const QString &file, QPixmap &summary,
                     const std::function<void()> &action) {
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
            files->selectFile(file);
            if (auto *typed = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                typed->setText(file);
            static_cast<QDialog *>(files)->done(QDialog::Accepted);
        } else if (dialog != nullptr
                   && dialog->objectName() == QStringLiteral("DlgResumenImportacion")) {
            QApplication::processEvents();
            // The dialog over the middle of the form, with the edge a window manager would draw.
            summary = form->grab();
            const QPixmap box = dialog->grab();
            const QPoint at((summary.width() - box.width()) / 2,
                            (summary.height() - box.height()) / 2);
            QPainter painter(&summary);
            painter.drawPixmap(at, box);
            painter.setPen(QColor(90, 90, 90));
            painter.drawRect(QRect(at, box.size()).adjusted(-1, -1, 0, 0));
            painter.end();
            dialog->findChild<QPushButton *>(QStringLiteral("BtnImportar"))->click();
        } else if (auto *message = qobject_cast<QMessageBox *>(dialog)) {
            message->accept();
        }
    });
    poll.start();
    action();
}

void waitFor(int msecs) {
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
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
    const auto savePicture = [&](const QPixmap &picture, const QString &name) {
        const QString file = output.filePath(name + QStringLiteral(".png"));
        if (picture.isNull() || !picture.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            status = 1;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    };
    const auto save = [&](QWidget *shown, const QString &name) {
        savePicture(shown != nullptr ? shown->grab() : QPixmap(), name);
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
        if (trial != nullptr)
            trial->close();

        // The dictionary: a word list's import summary over its tab, then a search, on the row
        // of a password entered by hand before (with the fixed stamp).
        append(dictionary, {{"ACT_HORA", QDateTime(QDate(2024, 3, 14), QTime(17, 45))},
                            {"NOM_CLAV", "sol"},
                            {"OBS_ERVA", "Clave de uso frecuente"}});
        dictionary.first();
        pages->setCurrentIndex(3);
        QApplication::processEvents();
        const QString list = dir.filePath(QStringLiteral("claves-comunes.txt"));
        QFile out(list);
        if (!out.open(QIODevice::WriteOnly) || out.write(sampleWordList()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(list));
            return 1;
        }
        out.close();
        QPixmap summary;
        importAnswering(form, list, summary,
                        [&] { session.control<QPushButton>("BtnImportarClaves")->click(); });
        savePicture(summary, QStringLiteral("diccionario-importar"));
        session.control<QLineEdit>("EdtBuscarClave")->setText(QStringLiteral("sol"));
        waitFor(600); // the search waits for a pause in the typing
        save(form, QStringLiteral("diccionario-buscar"));
    }
    return status;
}
