/*
 * Converts values of many types to the storage form of a field, and reads and writes them in the
 * dataset's active record. A write passes through setValue: state checks, convertTo, the width
 * check, validation, the edit buffer, then the dataset's follow-up in fieldChanged. Reads start at
 * value, which asks the dataset's Impl for the column, and the typed readers convert what it
 * returns. Both directions share the parsing and text helpers at the top, whose failures end in
 * one refusal that throws ConversionError with the field's label.
 */
#include "framework/data/Field.h"

#include "appserver/AppServer.h"
#include "framework/data/DataSet.h"
#include "framework/data/DataSetImpl.h"
#include "framework/data/Messages.h"

#include <QMetaType>
#include <algorithm>
#include <cmath>
#include <limits>

namespace fw {

namespace {

// Date-times are shown day first, as the suite's users write them; the time is left out at
// midnight exactly.
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");
const QString kDateTimeFormat = QStringLiteral("dd/MM/yyyy HH:mm:ss");

// An invalid variant and a typed one that holds no value both count as null.
bool isNullValue(const QVariant &v) {
    return !v.isValid() || v.isNull();
}

// Bool counts as a number, so true converts to 1 for integer and float fields; toDateTime has to
// exclude it by itself.
bool isNumber(const QVariant &v) {
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant &v) {
    return v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float;
}

bool isText(const QVariant &v) {
    const int id = v.metaType().id();
    return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar;
}

QString floatText(double d) {
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as 0.3, not
    // 0.30000000000000004.
    return QString::number(d, 'g', 15);
}

QString dateTimeText(const QDateTime &dt) {
    if (!dt.isValid())
        return {};
    return dt.time() == QTime(0, 0) ? dt.toString(kDateFormat) : dt.toString(kDateTimeFormat);
}

// Text as a user would read the value; the inverse of parsing below for every stored type.
QString plainText(const QVariant &v) {
    if (isNullValue(v))
        return {};
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return floatText(v.toDouble());
    case QMetaType::QDateTime:
        return dateTimeText(v.toDateTime());
    case QMetaType::QDate:
        return v.toDate().toString(kDateFormat);
    default:
        return v.toString();
    }
}

[[noreturn]] void refuse(const QVariant &v, const QString &label) {
    throw ConversionError(msg::invalidValue(plainText(v), label));
}

bool parseInteger(const QString &text, qint64 &out) {
    bool ok = false;
    out = text.trimmed().toLongLong(&ok);
    return ok;
}

// A decimal comma is accepted as well as a point ("1,5" and "1.5"); group separators are not.
bool parseFloat(const QString &text, double &out) {
    QString t = text.trimmed();
    if (!t.contains(u'.') && t.count(u',') == 1)
        t.replace(u',', u'.');
    bool ok = false;
    out = t.toDouble(&ok);
    return ok && std::isfinite(out);
}

bool parseDateTime(const QString &text, QDateTime &out) {
    // The first format that fits the whole text wins. Slashed dates are read day first, so
    // "3/4/2024" is 3 April, and a format without a time gives midnight.
    static const QStringList formats = {
        QStringLiteral("d/M/yyyy H:mm:ss"), QStringLiteral("d/M/yyyy H:mm"),
        QStringLiteral("d/M/yyyy"),         QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("yyyy-MM-dd"),
    };
    const QString t = text.trimmed();
    for (const QString &format : formats) {
        out = QDateTime::fromString(t, format);
        if (out.isValid())
            return true;
    }
    // Last resort for ISO text with a T or milliseconds, such as "2024-03-05T14:30:00.250".
    out = QDateTime::fromString(t, Qt::ISODateWithMs);
    return out.isValid();
}

qint64 toInteger(const QVariant &v, const QString &label, qint64 lo, qint64 hi) {
    qint64 n = 0;
    // A floating value must be whole: 2.0 becomes 2, but 2.5 is refused rather than rounded. Text
    // is stricter, as parseInteger rejects even "2.0".
    if (isFloating(v)) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::floor(d) != d || d < static_cast<double>(lo)
            || d > static_cast<double>(hi))
            refuse(v, label);
        n = static_cast<qint64>(d);
    } else if (isNumber(v)) {
        bool ok = false;
        n = v.toLongLong(&ok);
        if (!ok)
            refuse(v, label);
    } else if (isText(v)) {
        if (!parseInteger(v.toString(), n))
            refuse(v, label);
    } else {
        refuse(v, label);
    }
    // Integers and parsed text have not met the caller's range yet: 40000 parses well but is
    // refused for a SmallInt.
    if (n < lo || n > hi)
        refuse(v, label);
    return n;
}

double toFloat(const QVariant &v, const QString &label) {
    if (isNumber(v))
        return v.toDouble();
    // A date-time turns into its OLE date number, the reverse of what toDateTime does with
    // numbers. A plain QDate matches no branch and is refused.
    if (v.metaType().id() == QMetaType::QDateTime) {
        const double d = appserver::toOleDate(v.toDateTime());
        if (std::isfinite(d))
            return d;
    } else if (isText(v)) {
        double d = 0;
        if (parseFloat(v.toString(), d))
            return d;
    }
    refuse(v, label);
}

QDateTime toDateTime(const QVariant &v, const QString &label) {
    QDateTime dt;
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        dt = v.toDateTime();
        break;
    case QMetaType::QDate:
        // startOfDay gives the first moment that exists on that day, which is later than midnight
        // where a clock change skips it.
        dt = v.toDate().startOfDay();
        break;
    // Without the Bool test, true would pass as day number 1. Bool and unreadable text both leave
    // dt invalid, which the check after the switch turns into a refusal.
    default:
        // A number is an OLE Automation date, as the server's clock answers.
        if (isNumber(v) && v.metaType().id() != QMetaType::Bool)
            dt = appserver::fromOleDate(v.toDouble());
        else if (isText(v))
            parseDateTime(v.toString(), dt);
    }
    if (!dt.isValid())
        refuse(v, label);
    return dt;
}

QString toText(const QVariant &v) {
    QString text = plainText(v);
    // A stored empty string must stay apart from null all the way to the server.
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

} // namespace

QVariant convertTo(FieldType type, const QVariant &v, const QString &fieldLabel) {
    // Null leaves before the switch, so the conversions below do not have to handle it.
    if (isNullValue(v))
        return {};
    switch (type) {
    case FieldType::String:
        return toText(v);
    // The range is 16 bits but the stored type is int: 32767 passes and 32768 is refused.
    case FieldType::SmallInt:
        return static_cast<int>(toInteger(v, fieldLabel, std::numeric_limits<qint16>::min(),
                                          std::numeric_limits<qint16>::max()));
    case FieldType::Integer:
        return static_cast<qlonglong>(toInteger(v, fieldLabel, std::numeric_limits<qint64>::min(),
                                                std::numeric_limits<qint64>::max()));
    case FieldType::Float:
        return toFloat(v, fieldLabel);
    case FieldType::DateTime:
        return toDateTime(v, fieldLabel);
    }
    refuse(v, fieldLabel);
}

Field::Field(DataSet &owner, QString fieldName, FieldType type, int size, FieldKind kind)
    : owner_(owner)
    , name_(std::move(fieldName))
    , type_(type)
    , size_(size)
    , kind_(kind) {}

int Field::index() const {
    const auto &order = owner_.d->order;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == this)
            return static_cast<int>(i);
    return -1;
}

void Field::setIndex(int index) {
    auto &order = owner_.d->order;
    const int from = this->index();
    if (from < 0 || order.empty())
        return;
    const int to = std::clamp(index, 0, static_cast<int>(order.size()) - 1);
    if (from == to)
        return;
    // The target was clamped while the field was still in the list, and stays right after the
    // erase: moving A to 2 in A B C D leaves B C D, then gives B C A D.
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, this);
    emit owner_.reset();
}

QVariant Field::value() const {
    // Set only on the field under validation, so OnValidate reads the candidate value here while
    // other fields still answer from the record.
    if (validating_)
        return *validating_;
    DataSet::Impl &d = *owner_.d;
    if (!isCalculated())
        return column_ < 0 ? QVariant() : d.activeValue(column_);
    // This may run OnCalcFields first, when the record's calculated values have not been computed
    // yet.
    const QVariantList *values = d.activeCalc();
    if (!values || column_ < 0 || column_ >= values->size())
        return {};
    return values->at(column_);
}

QString Field::textOf(const QVariant &value) const {
    return plainText(value);
}

QString Field::asString() const {
    return plainText(value());
}

int Field::asInteger() const {
    const QVariant v = value();
    if (isNullValue(v))
        return 0;
    // Reading rounds where storing refuses: 2.5 gives 3 and -2.5 gives -3, halves going away from
    // zero.
    if (isFloating(v)) {
        const double d = std::round(v.toDouble());
        if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
            refuse(v, displayLabel());
        return static_cast<int>(d);
    }
    return static_cast<int>(toInteger(v, displayLabel(), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
}

double Field::asFloat() const {
    const QVariant v = value();
    return isNullValue(v) ? 0.0 : toFloat(v, displayLabel());
}

QDateTime Field::asDateTime() const {
    const QVariant v = value();
    return isNullValue(v) ? QDateTime() : toDateTime(v, displayLabel());
}

void Field::setValue(const QVariant &value) {
    DataSet::Impl &d = *owner_.d;
    // This branch returns early: a calculated value skips the read-only check, OnValidate, the
    // modified flag and fieldChanged.
    if (isCalculated()) {
        // Only OnCalcFields writes calculated values, into the record being calculated.
        if (owner_.state() != DataSetState::CalcFields || !d.calcOut)
            throw DataSetError(msg::calculatedOutsideCalc(displayLabel()));
        QVariant converted = convertTo(type_, value, displayLabel());
        if (type_ == FieldType::String && size_ > 0 && converted.toString().size() > size_)
            throw DataSetError(msg::tooLong(displayLabel(), size_));
        (*d.calcOut)[column_] = std::move(converted);
        return;
    }
    if (readOnly_)
        throw DataSetError(msg::readOnlyField(displayLabel()));
    // In CalcFields state isEditing is false, so OnCalcFields cannot write data fields even while
    // the record is being edited.
    if (!owner_.isEditing())
        throw DataSetError(msg::notEditing());

    // The result stays in a local until all checks have passed, so a failed conversion or width
    // check leaves the edit buffer as it was. A size of 0 means no width limit.
    QVariant converted = convertTo(type_, value, displayLabel());
    if (type_ == FieldType::String && size_ > 0 && converted.toString().size() > size_)
        throw DataSetError(msg::tooLong(displayLabel(), size_));

    // Validation sees the new value through this field and the current one through every other;
    // a refusal leaves the buffer untouched.
    if (OnValidate) {
        // The destructor clears validating_ even when OnValidate throws; otherwise value() would
        // go on reading a local that no longer exists.
        struct Restore {
            const QVariant *&slot;
            ~Restore() { slot = nullptr; }
        } restore{validating_};
        validating_ = &converted;
        OnValidate(*this);
    }
    // The buffer is written before fieldChanged runs, because the recalculation and the OnChange
    // handler read the new value from it.
    d.editBuffer[column_] = std::move(converted);
    owner_.modified_ = true;
    d.fieldChanged(*this);
}

void Field::setAsString(const QString &text) {
    // Blank text such as "  " clears a number or a date, while a string field keeps the two
    // spaces.
    if (type_ != FieldType::String && text.trimmed().isEmpty())
        setValue(QVariant());
    else
        setValue(text); // an empty text stays an empty string for a string field
}

} // namespace fw
