/*
 * Lets the user fill in an operator and a value per field and turns the result into an SQL
 * condition with bound parameters. The dialog builds one row per field that can be queried; on
 * accept, entries() collects the filled rows and buildQbeCondition() checks and converts them.
 * Column names go into the text only as plain identifiers taken from the dataset's fields, while
 * typed values travel as parameters in the order of their placeholders. The first value that does
 * not fit raises a QbeError, which is shown while the dialog stays open.
 */
#include "framework/controls/QbeDialog.h"

#include "framework/controls/TTarvexDBgrid.h"
#include "framework/data/DataSet.h"
#include "framework/forms/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace fw {

namespace {

bool isTextOperator(QbeOperator op) {
    return op == QbeOperator::BeginsWith || op == QbeOperator::Contains;
}

// The text operators and IsNull have no comparison sign; the "=" they get is a filler, as
// buildQbeCondition() writes their SQL in branches that do not use it.
const char *comparison(QbeOperator op) {
    switch (op) {
    case QbeOperator::Equal:
        return "=";
    case QbeOperator::NotEqual:
        return "<>";
    case QbeOperator::Less:
        return "<";
    case QbeOperator::LessEqual:
        return "<=";
    case QbeOperator::Greater:
        return ">";
    case QbeOperator::GreaterEqual:
        return ">=";
    case QbeOperator::BeginsWith:
    case QbeOperator::Contains:
    case QbeOperator::IsNull:
        break;
    }
    return "=";
}

// LIKE metacharacters typed by the user match themselves.
QString escapeLike(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // The backslash is escaped too, because it is the ESCAPE character of the LIKE: 50%_a
        // becomes 50\%\_a and matches only those five characters.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Date formats written the other way round ("dd/mm/yyyy", month in lower case) read as Qt's
// ("dd/MM/yyyy") when the text has no hours that would make "mm" minutes.
QString qtDateFormat(const QString &format) {
    // A capital M shows the format already follows Qt's letters, and an hour means a lower-case m
    // may stand for minutes, so both are returned unchanged.
    if (format.contains(QLatin1Char('M')) || format.contains(QLatin1Char('h'))
        || format.contains(QLatin1Char('H')))
        return format;
    QString out = format;
    out.replace(QLatin1Char('m'), QLatin1Char('M'));
    return out;
}

// A typed date: a whole day, or an exact moment when the text carries a time.
struct TypedDate {
    QDateTime start;
    bool wholeDay = true;
};

// Tries each format for a bare day first, then with a time appended. With no format given,
// "2024-03-05" is a whole day starting at midnight, and "2024-03-05 14:30" fails as a day but
// matches with " hh:mm" and becomes an exact moment. out is written only on success.
bool parseDate(const QString &text, const QString &format, TypedDate &out) {
    QStringList dateFormats;
    if (!format.trimmed().isEmpty())
        dateFormats << qtDateFormat(format.trimmed());
    else
        dateFormats << QStringLiteral("yyyy-MM-dd") << QLocale().dateFormat(QLocale::ShortFormat);
    for (const QString &f : dateFormats) {
        const QDate d = QDate::fromString(text, f);
        if (d.isValid()) {
            out = {QDateTime(d, QTime(0, 0)), true};
            return true;
        }
        // The single H forms accept an hour without a leading zero, as in 9:05.
        for (const char *timeFormat : {" hh:mm:ss", " hh:mm", " H:mm:ss", " H:mm"}) {
            const QDateTime dt = QDateTime::fromString(text, f + QLatin1String(timeFormat));
            if (dt.isValid()) {
                out = {dt, false};
                return true;
            }
        }
    }
    return false;
}

QString quoted(const QString &value) {
    return QStringLiteral("\"%1\"").arg(value);
}

} // namespace

QString qbeOperatorText(QbeOperator op) {
    switch (op) {
    case QbeOperator::BeginsWith:
        return QStringLiteral("comienza con");
    case QbeOperator::Contains:
        return QStringLiteral("contiene");
    case QbeOperator::IsNull:
        return QStringLiteral("es nulo");
    default:
        return QString::fromLatin1(comparison(op));
    }
}

// A column name cannot be bound as a parameter, so this decides what may enter the SQL text. Only
// ASCII letters, digits and underscores pass, with no digit in front: "cod_2" is accepted, while
// "2cod", "año", "a b" and an empty name are refused.
bool isPlainIdentifier(const QString &name) {
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!(letter || (i > 0 && digit)))
            return false;
    }
    return true;
}

// Joins one part per entry with AND. An Integer field "cantidad" with GreaterEqual and "5",
// followed by a String field "nombre" with BeginsWith and "Ana" and upperCase off, gives "cantidad
// >= ? AND nombre LIKE ? ESCAPE '\'" with the parameters 5 and "Ana%". Each part must append its
// parameters in the order of its question marks. If no entry has anything to say the text is
// empty, and the caller gets no condition.
QbeCondition buildQbeCondition(const DataSet &dataSet, const std::vector<QbeEntry> &entries,
                               const QbeOptions &options) {
    QStringList parts;
    QbeCondition result;
    for (const QbeEntry &entry : entries) {
        const Field *field = dataSet.findField(entry.fieldName);
        if (!field || field->isCalculated())
            throw QbeError(
                QStringLiteral("El campo %1 no se puede consultar.").arg(quoted(entry.fieldName)));
        // The column name comes from the dataset's own field, and only as a plain identifier.
        const QString column = field->fieldName();
        if (!isPlainIdentifier(column))
            throw QbeError(
                QStringLiteral("El campo %1 no se puede consultar.").arg(quoted(column)));
        const QString label = field->displayLabel();

        // Handled before the value is looked at, since this operator needs none and an empty value
        // would otherwise skip the entry.
        if (entry.op == QbeOperator::IsNull) {
            parts << column + QStringLiteral(" IS NULL");
            continue;
        }
        const bool text = field->dataType() == FieldType::String;
        // Spaces around a text value are kept because they may be part of what is searched; for
        // the other types they would only disturb the conversion. A value of nothing but spaces
        // counts as empty for every type.
        const QString typed = text ? entry.value : entry.value.trimmed();
        if (typed.trimmed().isEmpty())
            continue; // an empty value leaves the field out
        if (isTextOperator(entry.op) && !text)
            throw QbeError(QStringLiteral("El operador %1 sólo se aplica a campos de texto (%2).")
                               .arg(quoted(qbeOperatorText(entry.op)), label));

        const QString op = QString::fromLatin1(comparison(entry.op));
        switch (field->dataType()) {
        case FieldType::String: {
            const bool upper = options.upperCase;
            // Both sides are converted by the database, so column and value follow the same case
            // rules.
            const QString lhs = upper ? QStringLiteral("UPPER(%1)").arg(column) : column;
            const QString rhs = upper ? QStringLiteral("UPPER(?)") : QStringLiteral("?");
            if (entry.op == QbeOperator::BeginsWith || entry.op == QbeOperator::Contains) {
                // The wildcards are added after escaping, so they are the only ones active: "a_b"
                // becomes "a\_b%" for BeginsWith and "%a\_b%" for Contains.
                const QString pattern
                    = entry.op == QbeOperator::BeginsWith
                          ? escapeLike(typed) + QLatin1Char('%')
                          : QLatin1Char('%') + escapeLike(typed) + QLatin1Char('%');
                parts << QStringLiteral("%1 LIKE %2 ESCAPE '\\'").arg(lhs, rhs);
                result.params << pattern;
            } else {
                parts << QStringLiteral("%1 %2 %3").arg(lhs, op, rhs);
                result.params << typed;
            }
            break;
        }
        case FieldType::SmallInt:
        case FieldType::Integer: {
            bool ok = false;
            // The user's locale is tried first, so where a dot groups thousands "1.234" means
            // 1234. Text it rejects gets a second reading as plain digits.
            qlonglong value = QLocale().toLongLong(typed, &ok);
            if (!ok)
                value = typed.toLongLong(&ok);
            if (!ok)
                throw QbeError(QStringLiteral("El valor %1 no es un número entero válido para %2.")
                                   .arg(quoted(typed), label));
            parts << QStringLiteral("%1 %2 ?").arg(column, op);
            // Small integers bind as int, as the field stores them.
            if (field->dataType() == FieldType::SmallInt && value >= INT_MIN && value <= INT_MAX)
                result.params << static_cast<int>(value);
            else
                result.params << value;
            break;
        }
        case FieldType::Float: {
            bool ok = false;
            // The order matters where the comma is the decimal sign: "1,5" is read by the locale
            // as 1.5, and "1.5", which it rejects, is then read with a decimal point. "1.234" is
            // already taken as 1234 with dots as thousands separators.
            double value = QLocale().toDouble(typed, &ok);
            if (!ok)
                value = QLocale::c().toDouble(typed, &ok);
            if (!ok)
                throw QbeError(QStringLiteral("El valor %1 no es un número válido para %2.")
                                   .arg(quoted(typed), label));
            parts << QStringLiteral("%1 %2 ?").arg(column, op);
            result.params << value;
            break;
        }
        case FieldType::DateTime: {
            TypedDate date;
            if (!parseDate(typed, options.dateFormat, date)) {
                // The message names the format the user should type. Without a configured one it
                // shows the ISO form, the first that parseDate() tries then.
                const QString format = options.dateFormat.trimmed().isEmpty()
                                           ? QStringLiteral("aaaa-mm-dd")
                                           : options.dateFormat.trimmed();
                throw QbeError(
                    QStringLiteral("El valor %1 no es una fecha válida para %2 (formato %3).")
                        .arg(quoted(typed), label, format));
            }
            // An exact moment is compared as it stands; only a whole day needs the ranges below.
            if (!date.wholeDay) {
                parts << QStringLiteral("%1 %2 ?").arg(column, op);
                result.params << date.start;
                break;
            }
            // A typed day covers the whole day, whatever time the stored values carry.
            const QDateTime next = date.start.addDays(1);
            // The day is the range from start up to but not including next. For 5 March 2024,
            // Equal means from 5 March 00:00 and before 6 March 00:00. LessEqual becomes "before 6
            // March" and Greater "from 6 March on", so a record at 18:30 on the 5th counts as that
            // day. Less and GreaterEqual already turn on the start of the day and keep their sign.
            switch (entry.op) {
            case QbeOperator::Equal:
                parts << QStringLiteral("(%1 >= ? AND %1 < ?)").arg(column);
                result.params << date.start << next;
                break;
            case QbeOperator::NotEqual:
                // The brackets hold the OR together once the parts are joined with AND.
                parts << QStringLiteral("(%1 < ? OR %1 >= ?)").arg(column);
                result.params << date.start << next;
                break;
            case QbeOperator::Less:
            case QbeOperator::GreaterEqual:
                parts << QStringLiteral("%1 %2 ?").arg(column, op);
                result.params << date.start;
                break;
            case QbeOperator::LessEqual:
                parts << QStringLiteral("%1 < ?").arg(column);
                result.params << next;
                break;
            case QbeOperator::Greater:
                parts << QStringLiteral("%1 >= ?").arg(column);
                result.params << next;
                break;
            // Not reached: the text operators were refused above for fields that are not text, and
            // IsNull has already continued with the next entry.
            case QbeOperator::BeginsWith:
            case QbeOperator::Contains:
            case QbeOperator::IsNull:
                break;
            }
            break;
        }
        }
    }
    result.text = parts.join(QStringLiteral(" AND "));
    return result;
}

QbeDialog::QbeDialog(const DataSet &dataSet, const QStringList &excluded, const QStringList &masked,
                     const QbeOptions &options, bool offerRefine, QWidget *parent)
    : QDialog(parent)
    , dataSet_(dataSet)
    , options_(options) {
    setObjectName(QStringLiteral("QbeDialog"));
    setWindowTitle(QStringLiteral("Query By Example"));

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Campo")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Operador")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Valor")), 0, 2);
    for (int i = 0; i < dataSet.fieldCount(); ++i) {
        const Field &field = dataSet.field(i);
        // Leaves out the fields buildQbeCondition() would refuse, so a row offered here does not
        // fail for its field, only for its value.
        if (field.isCalculated() || !isPlainIdentifier(field.fieldName())
            || excluded.contains(field.fieldName(), Qt::CaseInsensitive))
            continue;
        Row row;
        row.fieldName = field.fieldName();
        // The order of ops is also the order of the combo box items: entries() and setEntry()
        // translate between the two by position. Equal comes first because clearing the form
        // returns to index 0.
        row.ops = {QbeOperator::Equal,     QbeOperator::NotEqual, QbeOperator::Less,
                   QbeOperator::LessEqual, QbeOperator::Greater,  QbeOperator::GreaterEqual};
        if (field.dataType() == FieldType::String)
            row.ops.insert(row.ops.end(), {QbeOperator::BeginsWith, QbeOperator::Contains});
        // Must stay last, as nullIndex below is taken from the end: 8 for a text field, 6 for the
        // others.
        row.ops.push_back(QbeOperator::IsNull);
        row.op = new QComboBox;
        row.op->setObjectName(QStringLiteral("op_") + field.fieldName());
        for (QbeOperator op : row.ops)
            row.op->addItem(qbeOperatorText(op));
        row.value = new QLineEdit;
        row.value->setObjectName(QStringLiteral("val_") + field.fieldName());
        if (field.dataType() == FieldType::String && field.size() > 0)
            row.value->setMaxLength(field.size());
        if (field.dataType() == FieldType::DateTime && !options.dateFormat.trimmed().isEmpty())
            row.value->setPlaceholderText(options.dateFormat.trimmed());
        if (masked.contains(field.fieldName(), Qt::CaseInsensitive))
            showMasked(*row.value); // a password typed to search is not shown in clear either
        // Room for a value of the field's width, within reason.
        const int chars = field.dataType() == FieldType::String && field.size() > 0
                              ? std::clamp(field.size(), 10, 30)
                              : 20;
        // The width of n capital Ms is halved because M is much wider than an average letter. A
        // text field of size 4 gets room for 10 characters, one of size 200 for 30.
        row.value->setMinimumWidth(
            row.value->fontMetrics().horizontalAdvance(QString(chars, u'M')) / 2 + 16);
        // The lambda captures these pointers by value because row is local to this pass of the
        // loop and is moved into rows_ at its end.
        QLineEdit *value = row.value;
        QComboBox *opBox = row.op;
        const int nullIndex = static_cast<int>(row.ops.size()) - 1;
        connect(opBox, &QComboBox::currentIndexChanged, value,
                [value, nullIndex](int index) { value->setEnabled(index != nullIndex); });
        // Grid row 0 holds the headings. Counting rows_ instead of i leaves no gaps for the fields
        // skipped above.
        const int r = static_cast<int>(rows_.size()) + 1;
        auto *label = new QLabel(field.displayLabel());
        label->setBuddy(value);
        grid->addWidget(label, r, 0);
        grid->addWidget(row.op, r, 1);
        grid->addWidget(row.value, r, 2);
        rows_.push_back(std::move(row));
    }
    grid->setColumnStretch(2, 1);

    auto *fields = new QWidget;
    fields->setLayout(grid);
    auto *scroll = new QScrollArea;
    scroll->setWidget(fields);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    // The check box exists only when asked for, so refine() and setRefine() test the pointer
    // before using it.
    if (offerRefine) {
        refine_ = new QCheckBox(QStringLiteral("Refinar la consulta actual"));
        refine_->setObjectName(QStringLiteral("Refinar"));
        layout->addWidget(refine_);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    // A button with the reset role triggers neither accepted nor rejected, so clearing leaves the
    // dialog open.
    auto *clear = buttons->addButton(QStringLiteral("Limpiar"), QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QbeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(clear, &QPushButton::clicked, this, [this] {
        for (Row &row : rows_) {
            // Going back to the first operator also enables a value box that "es nulo" had
            // disabled.
            row.op->setCurrentIndex(0);
            row.value->clear();
        }
    });
    layout->addWidget(buttons);
    // Wide enough for every column of the fields, the scroll bar included, on the screen.
    const QMargins margins = layout->contentsMargins();
    int width = fields->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width()
                + margins.left() + margins.right() + 8;
    // Leaves 40 pixels of the screen's usable width free, though the minimum of 480 below wins on
    // a very narrow screen.
    if (const QScreen *shown = screen())
        width = std::min(width, shown->availableGeometry().width() - 40);
    // The height grows by 30 pixels a row and stops at 560: 5 rows give 270, while 15 would need
    // 570 and scroll instead.
    resize(std::max(width, 480), qMin(120 + 30 * static_cast<int>(rows_.size()), 560));
}

QbeDialog::~QbeDialog() = default;

QStringList QbeDialog::fieldNames() const {
    QStringList names;
    for (const Row &row : rows_)
        names << row.fieldName;
    return names;
}

// Fills a row as if the user had done so. Returns false, with nothing changed, when the field has
// no row or the operator is not offered for its type, such as Contains on a number.
bool QbeDialog::setEntry(const QString &fieldName, QbeOperator op, const QString &value) {
    for (Row &row : rows_) {
        if (row.fieldName.compare(fieldName, Qt::CaseInsensitive) != 0)
            continue;
        const auto it = std::find(row.ops.begin(), row.ops.end(), op);
        if (it == row.ops.end())
            return false;
        row.op->setCurrentIndex(static_cast<int>(it - row.ops.begin()));
        row.value->setText(value);
        return true;
    }
    return false;
}

// Returns the rows that say something, in the order shown. A blank value drops the row unless the
// operator is IsNull, and text left in the disabled box of such a row is not passed on. Values go
// out untrimmed, as buildQbeCondition() decides per type.
std::vector<QbeEntry> QbeDialog::entries() const {
    std::vector<QbeEntry> out;
    for (const Row &row : rows_) {
        const int index = row.op->currentIndex();
        if (index < 0)
            continue;
        const QbeOperator op = row.ops[static_cast<std::size_t>(index)];
        if (op != QbeOperator::IsNull && row.value->text().trimmed().isEmpty())
            continue;
        out.push_back(
            {row.fieldName, op, op == QbeOperator::IsNull ? QString() : row.value->text()});
    }
    return out;
}

bool QbeDialog::refine() const {
    return refine_ && refine_->isChecked();
}

void QbeDialog::setRefine(bool refine) {
    if (refine_)
        refine_->setChecked(refine);
}

// Closes the dialog only after the whole condition was built. When building fails, condition_
// keeps its earlier content, because the exception comes before the assignment.
void QbeDialog::accept() {
    try {
        condition_ = buildQbeCondition(dataSet_, entries(), options_);
    } catch (const QbeError &error) {
        ShowError(error.message());
        return; // the dialog stays open for the user to correct the value
    }
    QDialog::accept();
}

} // namespace fw
