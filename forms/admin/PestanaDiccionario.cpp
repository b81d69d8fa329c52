/*
 * Connects the dictionary tab's controls to its dataset and to the import and export of word
 * lists. Searching, sorting, refreshing and importing all meet in Reabrir, which builds the query
 * from busqueda_, columnaOrden_ and descendente_ and reopens QryGnDicla; the dataset's AfterOpen
 * then calls ActualizarCuenta, so the count follows the rows. contarTotal_ links the two: Buscar
 * lowers it for the length of one reopening so that a known total is reused. An import first
 * prepares a summary, then asks, and only then commits. Methods report failure by throwing, so the
 * slots connected here run them inside fw::guarded.
 */
#include "forms/admin/PestanaDiccionario.h"

#include "appserver/PolicyMethods.h"
#include "appserver/ServerError.h"
#include "data/DtmGnPSegu.h"
#include "dictionary/DictionaryExport.h"
#include "dictionary/DictionaryImport.h"
#include "dictionary/DictionarySearch.h"
#include "framework/controls/ErrorGuard.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/core/HostContext.h"
#include "framework/data/SDCOMConnection.h"
#include "framework/forms/MessageBox.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString proveedor = u"DtsPGnDicla"_s;
constexpr int pausaBusquedaMs = 150;

// A progress dialog that shows itself only when the work takes more than a moment.
class Progreso {
public:
    Progreso(QWidget *parent, const QString &texto)
        : dialog_(texto, u"Cancelar"_s, 0, escala, parent) {
        dialog_.setObjectName(u"PrgDiccionario"_s);
        dialog_.setWindowTitle(u"Diccionario de Claves Débiles"_s);
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(500);
        // The bar can reach its maximum while the caller still works; with auto-reset on, Qt would
        // reset and hide the dialog at that moment.
        dialog_.setAutoReset(false);
        dialog_.setValue(0);
    }
    // false when the user asked to stop.
    bool operator()(qint64 hecho, qint64 total) {
        // Scaled to thousandths because setValue takes an int while the counts are 64-bit: 250 of
        // 2000 gives 125. The product is formed in qint64 before the cast, and a total of 0 leaves
        // the bar at 0 instead of dividing by it.
        dialog_.setValue(total > 0 ? static_cast<int>(hecho * escala / total) : 0);
        // The caller's work holds the interface thread, so a waiting click on "Cancelar" has to be
        // let through here for the next line to see it.
        QCoreApplication::processEvents();
        return !dialog_.wasCanceled();
    }

private:
    static constexpr int escala = 1000;
    QProgressDialog dialog_;
};

// A file chosen in the toolkit's own file dialog (the same on every desktop); empty when the
// user cancels.
QString elegirArchivo(QWidget *parent, QFileDialog::AcceptMode modo, const QString &titulo,
                      const QString &propuesto, const QString &filtros) {
    QFileDialog dialogo(parent, titulo, QString(), filtros + u";;Todos los archivos (*)"_s);
    dialogo.setObjectName(u"DlgArchivoDiccionario"_s);
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    dialogo.setAcceptMode(modo);
    // Saving must accept a name that does not exist yet; opening must not.
    dialogo.setFileMode(modo == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    if (!propuesto.isEmpty())
        dialogo.selectFile(propuesto);
    if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty())
        return {};
    return dialogo.selectedFiles().front();
}

// The summary of the first pass, with the remark for the new rows; true to import.
bool confirmarImportacion(QWidget *parent, const diccionario::ImportSummary &resumen,
                          QString &observacion) {
    // observacion goes in as the proposed remark and comes out as the edited one, trimmed. When
    // the user cancels it is left as it was.
    QDialog dialogo(parent);
    dialogo.setObjectName(u"DlgResumenImportacion"_s);
    dialogo.setWindowTitle(u"Importar claves débiles"_s);
    auto *capas = new QVBoxLayout(&dialogo);
    QString texto = diccionario::summaryText(resumen) + u'.';
    if (resumen.tooLong > 0) {
        texto += u"\nNo se importan las de más de %1 caracteres (%2)."_s
                     .arg(diccionario::maxPasswordLength)
                     .arg(diccionario::tooLongLinesText(resumen));
    }
    // One new word reads "¿Importar la clave nueva?", twelve read "¿Importar las 12 claves
    // nuevas?". The caller has already turned away a summary with none.
    texto += u"\n\n¿Importar %1?"_s.arg(
        resumen.added == 1
            ? u"la clave nueva"_s
            : u"las %1 claves nuevas"_s.arg(diccionario::spanishNumber(resumen.added)));
    auto *etiqueta = new QLabel(texto, &dialogo);
    etiqueta->setObjectName(u"LblResumen"_s);
    etiqueta->setWordWrap(true);
    capas->addWidget(etiqueta);
    auto *campos = new QFormLayout;
    auto *edicion = new QLineEdit(observacion, &dialogo);
    edicion->setObjectName(u"EdtObservacion"_s);
    // Setting the limit also cuts a proposed text that is longer, as one made from a long file
    // name can be.
    edicion->setMaxLength(255);
    edicion->setMinimumWidth(320);
    campos->addRow(u"Observaciones:"_s, edicion);
    capas->addLayout(campos);
    auto *botones = new QDialogButtonBox(&dialogo);
    QPushButton *importar = botones->addButton(u"Importar"_s, QDialogButtonBox::AcceptRole);
    importar->setObjectName(u"BtnImportar"_s);
    importar->setDefault(true);
    botones->addButton(u"Cancelar"_s, QDialogButtonBox::RejectRole)
        ->setObjectName(u"BtnCancelar"_s);
    QObject::connect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
    QObject::connect(botones, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
    capas->addWidget(botones);
    if (dialogo.exec() != QDialog::Accepted)
        return false;
    observacion = edicion->text().trimmed();
    return true;
}

} // namespace

TPestanaDiccionario::TPestanaDiccionario(QWidget *panel, fw::TTarvexDBgrid *grid,
                                         fw::TZNavegador *navigator, TDtmGnPSegu *dataModule)
    : QObject(panel)
    , dm_(dataModule)
    , grid_(grid) {
    setObjectName(u"PestanaDiccionario"_s);
    EdtBuscarClave = new QLineEdit(panel);
    EdtBuscarClave->setObjectName(u"EdtBuscarClave"_s);
    EdtBuscarClave->setPlaceholderText(u"Buscar clave"_s);
    EdtBuscarClave->setClearButtonEnabled(true);
    LblCuentaClaves = new QLabel(panel);
    LblCuentaClaves->setObjectName(u"LblCuentaClaves"_s);
    LblBusquedaCorta = new QLabel(diccionario::prefixOnlyHint(), panel);
    LblBusquedaCorta->setObjectName(u"LblBusquedaCorta"_s);
    LblBusquedaCorta->setContentsMargins(12, 0, 0, 0); // apart from the count
    LblBusquedaCorta->setWordWrap(true);               // two lines rather than a wider screen
    LblBusquedaCorta->setVisible(false);
    BtnImportarClaves = new QPushButton(u"Importar…"_s, panel);
    BtnImportarClaves->setObjectName(u"BtnImportarClaves"_s);
    BtnExportarClaves = new QPushButton(u"Exportar…"_s, panel);
    BtnExportarClaves->setObjectName(u"BtnExportarClaves"_s);

    // Each change of the text restarts this single-shot timer, so "abc" typed with 100 ms between
    // keys causes one search, 150 ms after the "c", instead of three.
    pausa_ = new QTimer(this);
    pausa_->setSingleShot(true);
    pausa_->setInterval(pausaBusquedaMs);
    connect(EdtBuscarClave, &QLineEdit::textChanged, pausa_, qOverload<>(&QTimer::start));
    connect(pausa_, &QTimer::timeout, this, [this] { fw::guarded([this] { Buscar(); }); });
    connect(BtnImportarClaves, &QPushButton::clicked, this,
            [this] { fw::guarded([this] { Importar(); }); });
    connect(BtnExportarClaves, &QPushButton::clicked, this,
            [this] { fw::guarded([this] { Exportar(); }); });

    QHeaderView *titulos = grid->horizontalHeader();
    // Without clickable sections the header would not emit sectionClicked, which drives Ordenar.
    // The sort arrow stays hidden until the first such click, as no column is sorted by yet.
    titulos->setSectionsClickable(true);
    titulos->setSortIndicatorShown(false);
    connect(titulos, &QHeaderView::sectionClicked, this,
            [this](int column) { fw::guarded([this, column] { Ordenar(column); }); });
    grid->installEventFilter(this);

    navigator->setVisibleButtons(navigator->VisibleButtons() | fw::TZNavegador::nbRefresh);
    navigator->OnRefresh = [this] { Refrescar(); };

    if (dm_ != nullptr) {
        fw::SClientDataSet &claves = *dm_->QryGnDicla;
        // BeforePost may throw to keep the row from being stored. The three After handlers share
        // one recount, so a post, a delete and an open all bring the label up to date.
        claves.BeforePost = [this](fw::DataSet &) { AdvertirRepetida(); };
        claves.AfterPost = [this](fw::DataSet &) { ActualizarCuenta(); };
        claves.AfterDelete = [this](fw::DataSet &) { ActualizarCuenta(); };
        claves.AfterOpen = [this](fw::DataSet &) { ActualizarCuenta(); };
        // Keeps the password as it was before the user types over it; AdvertirRepetida compares
        // against it. An insert does not touch claveEditada_, and need not: the comparison is made
        // only in the Edit state.
        connect(dm_->DtsGnDicla, &fw::DataSource::dataEvent, this, [this](fw::DataEvent event) {
            if (event == fw::DataEvent::UpdateState
                && dm_->QryGnDicla->state() == fw::DataSetState::Edit)
                claveEditada_ = dm_->QryGnDiclaNOM_CLAV->asString();
        });
    }
}

// Looked up at each call, not stored, because the dataset's connection can be replaced. Callers
// get a valid reference or an exception.
appserver::AppServer &TPestanaDiccionario::servidor() const {
    fw::SDCOMConnection *conexion = dm_ != nullptr ? dm_->QryGnDicla->remoteServer() : nullptr;
    if (conexion == nullptr)
        throw fw::DataSetError(u"El diccionario no tiene conexión con el servidor."_s);
    return conexion->server();
}

void TPestanaDiccionario::Buscar() {
    busqueda_ = EdtBuscarClave->text();
    // Reopening fires AfterOpen, and ActualizarCuenta reads this flag there, so it must be set
    // before Reabrir. It stays true while no total is known, which keeps the -1 from being passed
    // on as a count.
    contarTotal_ = totalClaves_ < 0;
    // Restores the flag even when the reopening throws; otherwise later posts and refreshes would
    // go on reusing the old total.
    const auto despues = qScopeGuard([this] { contarTotal_ = true; });
    fw::DataSet &claves = *dm_->QryGnDicla;
    Reabrir(claves.isEmpty() ? QString() : dm_->QryGnDiclaNOM_CLAV->asString());
}

void TPestanaDiccionario::Ordenar(int column) {
    // Columns beyond the sortable list are ignored, with the current order and arrow left alone.
    if (column < 0 || column >= static_cast<int>(std::size(diccionario::sortableColumns)))
        return;
    // Must come before columnaOrden_ is overwritten, since it compares with the previous column.
    // Clicking column 2 three times gives ascending, descending, ascending; a click on another
    // column starts at ascending again.
    descendente_ = column == columnaOrden_ && !descendente_;
    columnaOrden_ = column;
    QHeaderView *titulos = grid_->horizontalHeader();
    titulos->setSortIndicatorShown(true);
    titulos->setSortIndicator(column, descendente_ ? Qt::DescendingOrder : Qt::AscendingOrder);
    Refrescar();
}

void TPestanaDiccionario::Refrescar() {
    fw::DataSet &claves = *dm_->QryGnDicla;
    // Pending changes are settled before the key is read, so that the key is that of the row as it
    // stands afterwards.
    claves.checkBrowseMode();
    Reabrir(claves.isEmpty() ? QString() : dm_->QryGnDiclaNOM_CLAV->asString());
}

void TPestanaDiccionario::Reabrir(const QString &key) {
    fw::SClientDataSet &claves = *dm_->QryGnDicla;
    claves.checkBrowseMode();
    const diccionario::DictionaryQuery consulta
        = diccionario::dictionaryRows(busqueda_, columnaOrden_, descendente_);
    // Text and parameters are replaced together before the reopening, because the parameters
    // belong to this very command: a search and an empty search need not have the same ones.
    claves.CommandText = consulta.command;
    claves.SQL = QStringList{consulta.command};
    claves.Params = consulta.params;
    claves.close();
    claves.open();
    // The row may be gone or left out by the search, so the result of locate is not checked. An
    // empty key means there was no row to return to.
    if (!key.isEmpty())
        claves.locate(u"NOM_CLAV"_s, key);
}

void TPestanaDiccionario::ActualizarCuenta() {
    // The dialect is asked again whenever the total is, and at the first count; a search with a
    // known total reuses it and spares the server that question.
    if (contarTotal_ || !dialecto_)
        dialecto_ = diccionario::serverDialect(servidor());
    // An empty optional asks for the total to be counted; a value is taken as already known. With
    // 5000 known, a search then has only its own matches counted.
    const diccionario::DictionaryCount cuenta = diccionario::countDictionary(
        servidor(), busqueda_, contarTotal_ ? std::nullopt : std::optional<qint64>(totalClaves_),
        dialecto_);
    totalClaves_ = cuenta.total;
    LblCuentaClaves->setText(diccionario::countText(cuenta, !busqueda_.isEmpty()));
    // The grid's scroll range covers them all (found is the total without a search); a search
    // that finds more than the count's bound leaves the range to the rows fetched.
    dm_->QryGnDicla->setRecordTotal(cuenta.moreThanBound ? -1 : cuenta.found);
    LblBusquedaCorta->setVisible(diccionario::searchesPrefixOnly(busqueda_));
}

void TPestanaDiccionario::AdvertirRepetida() {
    const QString clave = dm_->QryGnDiclaNOM_CLAV->asString();
    if (clave.isEmpty())
        return;
    // Changing only the remark, or "Clave1" to "CLAVE1", asks nothing, as the match would be the
    // row itself. An inserted row is always looked up.
    if (dm_->QryGnDicla->state() == fw::DataSetState::Edit
        && clave.compare(claveEditada_, Qt::CaseInsensitive) == 0)
        return; // the row keeps its own password
    // Found as ValidarClave finds it: "contraseña" is "CONTRASEÑA" though SQLite's lower()
    // leaves the Ñ.
    const QStringList iguales = appserver::dictionarySpellings(servidor(), clave);
    if (iguales.isEmpty())
        return;
    // Both texts go into a single arg call, which replaces the markers in one pass: a password
    // that itself contains "%2" is shown as typed.
    if (!fw::AskQuestion(u"La clave \"%1\" ya está en el diccionario como \"%2\".\n"
                         "¿Guardarla de todos modos?"_s.arg(clave, iguales.front())))
        throw fw::Abort();
}

void TPestanaDiccionario::Importar() {
    const QString path
        = elegirArchivo(grid_->window(), QFileDialog::AcceptOpen, u"Importar claves débiles"_s,
                        QString(), u"Listas de claves (*.txt *.lst *.dic)"_s);
    if (!path.isEmpty())
        ImportarArchivo(path);
}

void TPestanaDiccionario::ImportarArchivo(const QString &path) {
    QFile archivo(path);
    if (!archivo.open(QIODevice::ReadOnly)) {
        throw fw::DataSetError(u"No se puede abrir \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                                     archivo.errorString()));
    }
    // Only the name goes into the remark, without its folders: "/tmp/lista.txt" gives "Importado
    // de lista.txt".
    const QString nombre = QFileInfo(path).fileName();
    Importar(archivo, nombre, u"Importado de %1"_s.arg(nombre));
}

void TPestanaDiccionario::ImportarTexto(const QString &lines) {
    QByteArray texto = lines.toUtf8();
    // The buffer reads straight from texto without owning it, so both have to live until Importar
    // returns.
    QBuffer buffer(&texto);
    buffer.open(QIODevice::ReadOnly);
    Importar(buffer, u"las líneas pegadas"_s, QString());
}

void TPestanaDiccionario::Importar(QIODevice &device, const QString &origen,
                                   const QString &observacion) {
    fw::DataSet &claves = *dm_->QryGnDicla;
    // Settles an edit in progress before the current key is remembered and the dictionary is read
    // for comparison.
    claves.checkBrowseMode();
    const QString actual = claves.isEmpty() ? QString() : dm_->QryGnDiclaNOM_CLAV->asString();
    // Holds on to the work between prepare and commit, so it is declared outside the try block.
    // device stays the caller's and must be open for reading.
    diccionario::DictionaryImport importacion(servidor(), device);
    diccionario::ImportSummary resumen;
    try {
        // Lives only inside the try block, so the progress dialog is gone before the summary or a
        // message appears. std::ref is needed because a QProgressDialog cannot be copied.
        Progreso progreso(grid_->window(), u"Leyendo %1…"_s.arg(origen));
        resumen = importacion.prepare(std::ref(progreso));
    } catch (const diccionario::ImportCancelled &) {
        return;
    } catch (const diccionario::DictionaryFileError &error) {
        throw fw::DataSetError(u"No se importó %1. %2"_s.arg(origen, error.message()));
    }
    if (resumen.added == 0) {
        fw::ShowMessage(diccionario::summaryText(resumen)
                        + u".\nNo hay claves nuevas que importar."_s);
        return;
    }
    QString nota = observacion;
    if (!confirmarImportacion(grid_->window(), resumen, nota))
        return;
    // The round trip through the system's 8-bit encoding replaces characters of the user code
    // which that encoding cannot hold.
    const QString usuario = QString::fromLocal8Bit(gStCodiUsua.toLocal8Bit());
    const qint64 agregadas = importacion.commit(usuario, nota);
    // contarTotal_ is true here, so this reopening also counts the total anew, imported words
    // included. The search in force still applies and may hide some of them.
    Reabrir(actual);
    fw::ShowMessage(u"Se importaron al diccionario %1."_s.arg(
        diccionario::spanishCount(agregadas, u"clave", u"claves")));
}

void TPestanaDiccionario::Exportar() {
    const QString path = elegirArchivo(
        grid_->window(), QFileDialog::AcceptSave, u"Exportar claves débiles"_s,
        u"diccionario.txt"_s,
        u"Texto, una clave por línea (*.txt);;CSV con observaciones y auditoría (*.csv)"_s);
    if (!path.isEmpty())
        ExportarArchivo(path);
}

void TPestanaDiccionario::ExportarArchivo(const QString &path) {
    // The ending of the name alone decides, in any case: "lista.CSV" gives CSV, "lista.txt" or a
    // name without an ending gives plain text. The filter picked in the file dialog plays no part.
    const auto formato = path.endsWith(u".csv"_s, Qt::CaseInsensitive)
                             ? diccionario::ExportFormat::Csv
                             : diccionario::ExportFormat::Text;
    Progreso progreso(grid_->window(), u"Exportando a %1…"_s.arg(QFileInfo(path).fileName()));
    try {
        // The search is not passed on, so it does not narrow what is exported. A cancelled export
        // ends without a message, while a file error goes on to the caller as a DataSetError.
        const qint64 escritas
            = diccionario::exportDictionary(servidor(), path, formato, std::ref(progreso));
        fw::ShowMessage(u"Se exportaron %1 a \"%2\"."_s.arg(
            diccionario::spanishCount(escritas, u"clave", u"claves"),
            QDir::toNativeSeparators(path)));
    } catch (const diccionario::ImportCancelled &) {
    } catch (const diccionario::DictionaryFileError &error) {
        throw fw::DataSetError(error.message());
    }
}

bool TPestanaDiccionario::eventFilter(QObject *watched, QEvent *event) {
    // The type first: the grid's destructor still sends it events, and reading grid_ then
    // would take a QWidget for the grid.
    if (event->type() == QEvent::KeyPress && watched == grid_
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
        const QString texto = QGuiApplication::clipboard()->text();
        // Trimmed for this test only, so one word copied with its line end, "abc\n", is left to
        // the grid's normal paste, while "abc\ndef" is imported. Returning true then keeps the
        // grid from pasting the lines as well.
        if (texto.trimmed().contains(u'\n')) {
            fw::guarded([&] { ImportarTexto(texto); });
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
