// Renders the lookup dialog offscreen to a PNG, as the history tab opens it over a few users,
// with a search typed into the search box:
//   QT_QPA_PLATFORM=offscreen lookup_render OUTPUT.png
// writes the dialog's client area at its size of 721 by 409.

#include "appserver/AppServer.h"
#include "forms/lookup/Captura.h"
#include "framework/core/Translations.h"
#include "tests/support/SampleUsers.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

// Returns 2 when the argument count is wrong, 1 when the users or the picture cannot be written,
// and 0 once the PNG is saved.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    fw::installQtTranslations(QLocale(QLocale::Spanish, QLocale::Spain));
    if (argc != 2) {
        std::fprintf(stderr, "usage: lookup_render OUTPUT.png\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvex.db"));
    fw::SDCOMConnection connection;
    // The temporary directory is new, so no database exists at this path yet. The server is opened
    // on it before insertUsers writes to the same file; keep that order.
    connection.setServer(appserver::openSqliteServer(path));
    const QString error = fwtest::insertUsers(path, {{"ADMIN", "Administrador del Sistema"},
                                                     {"AGOMEZ", "Ana Gómez Ruiz"},
                                                     {"CLOPEZ", "Carlos López Díaz"},
                                                     {"JPEREZ", "Juan Pérez Gómez"},
                                                     {"JTORRES", "Julia Torres Vega"},
                                                     {"LMARTIN", "Luis Martín Sanz"},
                                                     {"MROMERO", "María Romero Gil"},
                                                     {"PNAVARRO", "Pedro Navarro Ortiz"},
                                                     {"RSUAREZ", "Rosa Suárez Blanco"}});
    if (!error.isEmpty()) {
        std::fprintf(stderr, "lookup_render: cannot write the sample users: %s\n",
                     qPrintable(error));
        return 1;
    }

    TCaptura dialog(nullptr);
    fw::TZPField button;
    button.setObjectName(QStringLiteral("ZPFldCOD_USUA"));
    button.RemoteServer = &connection;
    button.Titulo = QStringLiteral(" Lista de Usuarios");
    button.SQL = {QStringLiteral("select cod_usua, nom_usua from gn_usuar")};
    button.Variables = {QStringLiteral("cod_usua")};
    button.Destino = {QStringLiteral("COD_USUA")};
    // One heading for each column of the query, in the order of its select list.
    button.Titulos = {QStringLiteral("Código"), QStringLiteral("Nombre")};

    bool saved = false;
    // AbrirCaptura does not return until the dialog closes, so the work is queued first and runs
    // from the dialog's own event loop. Capturing by reference holds because main is still inside
    // that call.
    QTimer::singleShot(0, &dialog, [&] {
        // The search runs on the first field, the code: "JP" fits JPEREZ but not JTORRES, so one
        // row answers.
        QTest::keyClicks(dialog.edtBusqueda, QStringLiteral("JP"));
        saved = dialog.grab().save(output);
        // Closes the dialog; without it AbrirCaptura would keep waiting and the program would not
        // end.
        dialog.reject();
    });
    dialog.AbrirCaptura(&button);
    // Still false too if the dialog closed before the timer's work ran.
    if (!saved) {
        std::fprintf(stderr, "lookup_render: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
