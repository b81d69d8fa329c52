/*
 * Shows the audit entries read through the server and writes them to CSV, both from the same
 * filters. The widgets' current state becomes SQL in query(), fetch() returns the rows, and
 * linesOf() splits each entry into the lines that become table rows or CSV records. Pages follow
 * the entry id downwards: oldestShown_ holds the id where the next page of the list starts, and
 * Buscar() resets it before calling CargarMas(). The export keeps a cursor of its own and rereads
 * from the newest entry, so it leaves the list and its position alone. Nothing is read until
 * Buscar() or CargarMas() runs, because the constructor only builds the widgets.
 */
#include "forms/admin/FrmHistorialCambios.h"

#include "appserver/AppServer.h"
#include "appserver/AuditTrail.h"
#include "appserver/ServerError.h"
#include "dictionary/DictionaryExport.h"
#include "framework/controls/ErrorGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

using appserver::AuditEntry;
using appserver::AuditFieldChange;

// Serves both as the SQL limit and as the test for a full page in CargarMas(), so the two must
// stay the same number.
constexpr int pageEntries = 200;
const QString provider = QStringLiteral("DtsPGnAudit");

// The order is shared by position with the texts built in addPage() and the cells in
// ExportarCsv(), which puts one more column, the entry id, in front. A column added or moved here
// has to be added or moved in both.
const QStringList columnTitles{
    QStringLiteral("Fecha"), QStringLiteral("Usuario"), QStringLiteral("Estación"),
    QStringLiteral("Tabla"), QStringLiteral("Fila"),    QStringLiteral("Operación"),
    QStringLiteral("Campo"), QStringLiteral("Antes"),   QStringLiteral("Después"),
};

struct TableChoice {
    const char *table; // empty: every table
    const char *title;
};
// The first choice is the combo's initial one, and its empty code makes query() leave out the
// table condition. The codes are compared with NOM_TABL exactly as written here.
constexpr TableChoice tableChoices[] = {
    {"", "Todas las tablas"},
    {"GN_PSEGU", "Parámetros de Seguridad"},
    {"GN_DICLA", "Diccionario de Claves Débiles"},
    {"GN_HICLA", "Histórico de Claves por Usuario"},
};

// Tells a side that is absent from the JSON, shown as blank, from one stored as null, shown as
// "(vacío)".
QString sideText(const QJsonValue &value) {
    if (value.isUndefined())
        return {};
    return value.isNull() ? QStringLiteral("(vacío)") : value.toString();
}

// An import's or a purge's counts: "eliminadas: 3, hasta: 120".
QString summaryOf(const QString &changes) {
    // Text that is not a JSON object parses to an empty object here, and the raw text is then
    // returned as it came.
    const QJsonObject object = QJsonDocument::fromJson(changes.toUtf8()).object();
    QStringList parts;
    // QJsonObject iterates in key order, so the parts come out sorted by name. The value goes
    // through QVariant because QJsonValue::toString() gives an empty string for a number.
    for (auto it = object.begin(); it != object.end(); ++it)
        parts.append(it.key() + QStringLiteral(": ") + it.value().toVariant().toString());
    return parts.isEmpty() ? changes : parts.join(QStringLiteral(", "));
}

// The list's rows of one entry: one per changed field, or one with its summary.
struct Line {
    QString field; // the field's name, empty for a summary
    QString before;
    QString after;
};

// Both the list and the export take their lines from here, so the two show the same changes.
// onlyField empty means no field filter. The result can be empty, and the entry then has no row
// although it was fetched.
QList<Line> linesOf(const AuditEntry &entry, const QString &onlyField) {
    QList<Line> lines;
    const QList<AuditFieldChange> fields = appserver::auditFieldChanges(entry.changes);
    for (const AuditFieldChange &field : fields) {
        // The SQL filter picks whole entries that mention the field. This drops the other fields
        // of those entries: one that changed three fields yields a single line when one of them is
        // chosen.
        if (!onlyField.isEmpty() && field.field.compare(onlyField, Qt::CaseInsensitive) != 0)
            continue;
        // The values of a credential are left out here, before either output sees them; only the
        // fact that it changed is passed on.
        if (field.credential)
            lines.append({field.field, QString(), QStringLiteral("(cambiada)")});
        else
            lines.append({field.field, sideText(field.before), sideText(field.after)});
    }
    // An entry without field changes gets one summary line, but not while a field is chosen, since
    // a summary belongs to no field.
    if (fields.isEmpty() && onlyField.isEmpty())
        lines.append({QString(), QString(), summaryOf(entry.changes)});
    return lines;
}

QString tableTitle(const QString &table) {
    for (const TableChoice &choice : tableChoices) {
        // The test on the first character keeps the "Todas las tablas" choice from matching an
        // entry whose table name is empty. A table that is not among the choices is shown by its
        // own name.
        if (table.compare(QLatin1String(choice.table), Qt::CaseInsensitive) == 0 && *choice.table)
            return QString::fromUtf8(choice.title);
    }
    return table;
}

} // namespace

TFrmHistorialCambios::TFrmHistorialCambios(appserver::AppServer &server,
                                           QHash<QString, QString> labels, QWidget *parent)
    : QDialog(parent)
    , server_(server)
    , labels_(std::move(labels)) {
    setObjectName(QStringLiteral("FrmHistorialCambios"));
    setWindowTitle(QStringLiteral("Historial de cambios"));
    resize(1060, 520);

    table_ = new QComboBox(this);
    table_->setObjectName(QStringLiteral("CmbTabla"));
    // The visible title and the code used in the query travel together in the item: query() reads
    // currentData(), so titles can be reworded without touching the SQL.
    for (const TableChoice &choice : tableChoices)
        table_->addItem(QString::fromUtf8(choice.title), QString::fromLatin1(choice.table));
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("EdtUsuario"));
    user_->setPlaceholderText(QStringLiteral("todos"));
    field_ = new QComboBox(this);
    field_->setObjectName(QStringLiteral("CmbCampo"));
    field_->addItem(QStringLiteral("Todos los campos"), QString());
    QStringList names = labels_.keys();
    names.sort(Qt::CaseInsensitive);
    // The fields are sorted by name, not by label, since a QHash has no order of its own. The item
    // shows both, and its data is the bare name that the filter compares.
    for (const QString &name : std::as_const(names))
        field_->addItem(QStringLiteral("%1 (%2)").arg(labelOf(name), name), name);
    fromOn_ = new QCheckBox(QStringLiteral("&Desde"), this);
    fromOn_->setObjectName(QStringLiteral("ChkDesde"));
    from_ = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    from_->setObjectName(QStringLiteral("DteDesde"));
    toOn_ = new QCheckBox(QStringLiteral("&Hasta"), this);
    toOn_->setObjectName(QStringLiteral("ChkHasta"));
    to_ = new QDateEdit(QDate::currentDate(), this);
    to_->setObjectName(QStringLiteral("DteHasta"));
    for (QDateEdit *date : {from_, to_}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        // Dates start disabled to match their unchecked boxes, and the toggled connections below
        // keep each pair in step. query() looks at the box, not at the date's enabled state.
        date->setEnabled(false);
    }
    connect(fromOn_, &QCheckBox::toggled, from_, &QWidget::setEnabled);
    connect(toOn_, &QCheckBox::toggled, to_, &QWidget::setEnabled);

    auto *search = new QPushButton(QStringLiteral("&Buscar"), this);
    search->setObjectName(QStringLiteral("BtnBuscar"));
    // As the dialog's default button it also answers Enter, so a user name can be typed and
    // searched without the mouse.
    search->setDefault(true);
    connect(search, &QPushButton::clicked, this, &TFrmHistorialCambios::Buscar);

    auto *filters = new QGridLayout;
    const auto label = [this](const QString &text, QWidget *buddy) {
        auto *caption = new QLabel(text, this);
        caption->setBuddy(buddy);
        return caption;
    };
    filters->addWidget(label(QStringLiteral("&Tabla:"), table_), 0, 0);
    filters->addWidget(table_, 0, 1);
    filters->addWidget(label(QStringLiteral("&Usuario:"), user_), 0, 2);
    filters->addWidget(user_, 0, 3);
    filters->addWidget(label(QStringLiteral("&Campo:"), field_), 0, 4);
    filters->addWidget(field_, 0, 5);
    filters->addWidget(fromOn_, 1, 0);
    filters->addWidget(from_, 1, 1);
    filters->addWidget(toOn_, 1, 2);
    filters->addWidget(to_, 1, 3);
    filters->addWidget(search, 1, 5, Qt::AlignRight);
    filters->setColumnStretch(5, 1);

    model_ = new QStandardItemModel(0, static_cast<int>(columnTitles.size()), this);
    model_->setHorizontalHeaderLabels(columnTitles);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("DBGCambios"));
    view_->setModel(model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->setWordWrap(false);
    view_->horizontalHeader()->setStretchLastSection(true);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("LblCuenta"));
    more_ = new QPushButton(QStringLiteral("&Más antiguos"), this);
    more_->setObjectName(QStringLiteral("BtnMas"));
    connect(more_, &QPushButton::clicked, this, &TFrmHistorialCambios::CargarMas);
    auto *exportCsv = new QPushButton(QStringLiteral("&Exportar CSV..."), this);
    exportCsv->setObjectName(QStringLiteral("BtnExportar"));
    connect(exportCsv, &QPushButton::clicked, this, &TFrmHistorialCambios::exportAsked);
    auto *close = new QPushButton(QStringLiteral("Cerrar"), this);
    close->setObjectName(QStringLiteral("BtnCerrar"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(count_, 1);
    buttons->addWidget(more_);
    buttons->addWidget(exportCsv);
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
}

// Walks the whole hash because its own lookup is case-sensitive and the stored field name may
// differ in case from the key. A field without a label is shown by its name.
QString TFrmHistorialCambios::labelOf(const QString &field) const {
    for (auto it = labels_.begin(); it != labels_.end(); ++it) {
        if (it.key().compare(field, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return field;
}

// Each condition appends its SQL and its parameter together, because the question marks are
// matched by position. The filters are read from the widgets at the time of the call, so each page
// reflects what they hold then.
TFrmHistorialCambios::Query TFrmHistorialCambios::query(qint64 beforeId, int limit) const {
    // The id condition is present in each query, which lets the optional ones below simply start
    // with AND. Paging by id instead of by offset means that entries added meanwhile do not shift
    // the older pages.
    Query q{appserver::auditSelect() + QStringLiteral(" WHERE ID_AUDI < ?"), {beforeId}};
    if (const QString table = table_->currentData().toString(); !table.isEmpty()) {
        q.sql += QStringLiteral(" AND NOM_TABL = ?");
        q.params.append(table);
    }
    // The whole name must match, ignoring case and outer spaces; part of a name finds nothing.
    if (const QString user = user_->text().trimmed(); !user.isEmpty()) {
        q.sql += QStringLiteral(" AND upper(COD_USUA) = upper(?)");
        q.params.append(user);
    }
    if (const QString field = field_->currentData().toString(); !field.isEmpty()) {
        q.sql += QStringLiteral(" AND CAM_BIOS LIKE ?");
        // Searches the stored JSON as text. For LON_MINI the pattern is %"campo":"LON_MINI"%, with
        // the closing quote there so that a longer name starting the same way does not match. It
        // depends on the JSON being stored without spaces around the colon.
        q.params.append(QStringLiteral("%\"campo\":\"%1\"%").arg(field));
    }
    if (fromOn_->isChecked()) {
        q.sql += QStringLiteral(" AND FEC_AUDI >= ?");
        q.params.append(from_->date().startOfDay());
    }
    if (toOn_->isChecked()) {
        q.sql += QStringLiteral(" AND FEC_AUDI < ?");
        // The upper limit is the start of the following day and is excluded, so the chosen day
        // counts in full: with the 31st chosen, an entry at 23:59:59 is in and one at 00:00:00 on
        // the 1st is out.
        q.params.append(to_->date().addDays(1).startOfDay());
    }
    // Descending order is what makes the last row of a page its oldest, which addPage() and
    // ExportarCsv() rely on for their cursors.
    q.sql += QStringLiteral(" ORDER BY ID_AUDI DESC LIMIT %1").arg(limit);
    return q;
}

int TFrmHistorialCambios::addPage(qint64 beforeId) {
    const Query q = query(beforeId, pageEntries);
    const appserver::DataPacket packet = server_.fetch(provider, q.sql, q.params);
    const QString onlyField = field_->currentData().toString();
    for (const QVariantList &row : packet.rows) {
        const AuditEntry entry = appserver::auditEntryFromRow(row);
        // Moves the cursor for each entry, even one that gives no lines below; otherwise a page
        // whose entries all gave none would be read again.
        oldestShown_ = entry.id;
        for (const Line &line : linesOf(entry, onlyField)) {
            QList<QStandardItem *> items;
            for (const QString &text :
                 {entry.moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), entry.user,
                  entry.workstation, tableTitle(entry.table), entry.rowKey,
                  appserver::auditOperationName(entry.operation),
                  line.field.isEmpty() ? QString() : labelOf(line.field), line.before,
                  line.after}) {
                auto *item = new QStandardItem(text);
                item->setToolTip(text);
                items.append(item);
            }
            // The lines of one entry carry the same id in their first cell, which ties them
            // together although they are separate rows.
            items.front()->setData(entry.id, Qt::UserRole);
            model_->appendRow(items);
        }
    }
    // Counts entries, not table rows. The caller compares it with the page size, and an entry with
    // three changed fields fills three rows but only one place in the page.
    return static_cast<int>(packet.rows.size());
}

void TFrmHistorialCambios::Buscar() {
    model_->removeRows(0, model_->rowCount());
    // Zero makes CargarMas() start from the newest entry; without the reset a new search would
    // continue below the old one.
    oldestShown_ = 0;
    entriesShown_ = 0;
    CargarMas();
}

void TFrmHistorialCambios::CargarMas() {
    try {
        // The largest 64-bit number stands in for "no upper limit" on the first page, so the same
        // SQL serves the first page and the later ones.
        const int added
            = addPage(oldestShown_ == 0 ? std::numeric_limits<qint64>::max() : oldestShown_);
        entriesShown_ += added;
        // A full page is taken as a sign that more may follow. With exactly 400 matching entries
        // the second page still leaves the button enabled, and a third read adds 0 and disables
        // it.
        more_->setEnabled(added == pageEntries);
        count_->setText(entriesShown_ == 0
                            ? QStringLiteral("Ningún cambio con esos filtros.")
                            : QStringLiteral("%1 cambios mostrados%2")
                                  .arg(entriesShown_)
                                  .arg(added == pageEntries ? QStringLiteral(" (hay más antiguos)")
                                                            : QString()));
        // Columns are first fitted to their contents and then cut to the limits below: one that
        // needs 300 pixels with a limit of 110 ends at 110. The ninth column has no limit because
        // it is the stretched last section.
        view_->resizeColumnsToContents();
        // Long keys and values are read in full in their tooltip, or in the export.
        constexpr int widest[] = {140, 90, 110, 150, 150, 90, 150, 110};
        for (int column = 0; column < static_cast<int>(std::size(widest)); ++column)
            view_->setColumnWidth(column, std::min(view_->columnWidth(column), widest[column]));
    } catch (...) {
        // Errors are shown here instead of being thrown on, as this runs as a button's slot. When
        // the fetch fails, the cursor has not moved and the same page can be asked for again.
        fw::showException(std::current_exception());
    }
}

void TFrmHistorialCambios::ExportarCsv(const QString &path) {
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so an
    // exception halfway leaves an existing file at path as it was.
    QSaveFile file(path);
    const auto failed = [&] {
        return std::runtime_error(QStringLiteral("No se pudo escribir %1: %2")
                                      .arg(path, file.errorString())
                                      .toStdString());
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw failed();
    QStringList header = columnTitles;
    header.prepend(QStringLiteral("Entrada"));
    file.write(header.join(QLatin1Char(',')).toUtf8() + '\n');
    const QString onlyField = field_->currentData().toString();
    qint64 before = std::numeric_limits<qint64>::max();
    for (;;) {
        // The 5000 here and in the test that ends the loop must agree. With 10000 matching entries
        // two full pages are followed by an empty one, which stops it.
        const Query q = query(before, 5000);
        const appserver::DataPacket packet = server_.fetch(provider, q.sql, q.params);
        for (const QVariantList &row : packet.rows) {
            const AuditEntry entry = appserver::auditEntryFromRow(row);
            before = entry.id;
            for (const Line &line : linesOf(entry, onlyField)) {
                // Tables and fields go out by their stored names, not by the titles and labels of
                // the screen. The entry id comes first, so the lines of one entry can be grouped
                // again.
                const QStringList fields{QString::number(entry.id),
                                         appserver::auditMomentText(entry.moment),
                                         entry.user,
                                         entry.workstation,
                                         entry.table,
                                         entry.rowKey,
                                         appserver::auditOperationName(entry.operation),
                                         line.field,
                                         line.before,
                                         line.after};
                QByteArrayList cells;
                for (const QString &text : fields)
                    cells.append(diccionario::csvCell(text));
                file.write(cells.join(',') + '\n');
            }
        }
        if (packet.rows.size() < 5000)
            break;
    }
    // Results of the single writes are not checked one by one: QSaveFile remembers a write error
    // and commit() then returns false.
    if (!file.commit())
        throw failed();
}

void TFrmHistorialCambios::exportAsked() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Exportar el historial de cambios"),
        QStringLiteral("historial-cambios.csv"), QStringLiteral("CSV (*.csv)"));
    // An empty path means that the file dialog was cancelled.
    if (path.isEmpty())
        return;
    // ExportarCsv() throws on failure, and an exception must not leave a Qt slot.
    fw::guarded([&] { ExportarCsv(path); });
}
