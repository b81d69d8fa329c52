#pragma once
// What the dictionary tab does beyond its grid and navigator: the search box above the grid, the
// count below it, sorting by a click on a column title, the refresh that keeps the current row,
// the import of a word list (a file, or several pasted lines) and the export, and the warning
// before a password typed by hand that the dictionary already holds is stored.
//
// Searching, sorting and counting are queries of the dictionary's provider with bound
// parameters; the import goes through the application server's import methods.

#include "dictionary/DictionarySearch.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class TDtmGnPSegu;

namespace appserver {
class AppServer;
}
namespace fw {
class TTarvexDBgrid;
class TZNavegador;
} // namespace fw

class TPestanaDiccionario : public QObject {
    Q_OBJECT
public:
    // The controls are created on panel; grid and navigator are the tab's own.
    TPestanaDiccionario(QWidget *panel, fw::TTarvexDBgrid *grid, fw::TZNavegador *navigator,
                        TDtmGnPSegu *dataModule);

    QLineEdit *EdtBuscarClave = nullptr; // filters as one types
    QLabel *LblCuentaClaves = nullptr;   // "N claves", "N de M claves"
    QLabel *LblBusquedaCorta = nullptr;  // while a search of 1 or 2 characters finds only prefixes
    QPushButton *BtnImportarClaves = nullptr; // "Importar…"
    QPushButton *BtnExportarClaves = nullptr; // "Exportar…"

    // Each runs through the error guard: an error is shown and goes no further.
    void Buscar();            // the dictionary again, as the search box and the sort say
    void Ordenar(int column); // by the grid's column: ascending, then descending
    void Refrescar();         // re-read, keeping the current row where it still exists
    void ActualizarCuenta();
    void Importar();                           // asks for a file
    void ImportarArchivo(const QString &path); // summary, question, import
    void ImportarTexto(const QString &lines);  // pasted lines, the same way
    void Exportar();                           // asks for a file
    void ExportarArchivo(const QString &path); // CSV for ".csv", else one password per line

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    appserver::AppServer &servidor() const;
    // Reopens the dictionary with the search and sort, on the row of key when it is still there.
    void Reabrir(const QString &key);
    void Importar(class QIODevice &device, const QString &origen, const QString &observacion);
    void AdvertirRepetida();

    TDtmGnPSegu *dm_;
    QPointer<fw::TTarvexDBgrid> grid_;
    QTimer *pausa_ = nullptr; // the search waits for a pause in the typing
    QString busqueda_;        // the search applied to the rows shown
    int columnaOrden_ = -1;   // the grid column sorted by; -1: the table's own order
    bool descendente_ = false;
    QString claveEditada_; // NOM_CLAV of the row when it went into edit
    // A keystroke in the search box counts its matches, not the whole table again: the total
    // is counted on every other open, post, delete, import and refresh.
    qint64 totalClaves_ = -1; // -1: not counted yet
    bool contarTotal_ = true;
    // The server's SQL, asked with the total (the connection may have changed since).
    std::optional<diccionario::SqlDialect> dialecto_;
};
