#pragma once
// A persistent, typed field of a dataset. A field holds no value itself: it reads and writes the
// active record of its dataset (or, during its own validation, the value being validated).

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>

namespace fw {

class DataSet;

// Integer (64-bit) exists for query columns wider than 16 bits (lookup queries); persistent
// fields of the module use the other four.
enum class FieldType { String, SmallInt, Float, DateTime, Integer };
enum class FieldKind { Data, Calculated };

// Provider flags: which fields travel to the server when changes are applied, and how.
enum ProviderFlag : unsigned { pfInUpdate = 1u, pfInWhere = 2u, pfInKey = 4u };

class Field {
public:
    // The dataset owns its fields; create them with DataSet::addField.
    Field(DataSet &owner, QString fieldName, FieldType type, int size, FieldKind kind);
    Field(const Field &) = delete;
    Field &operator=(const Field &) = delete;
    ~Field() = default;

    DataSet &dataSet() const { return owner_; }
    const QString &fieldName() const { return name_; }
    FieldType dataType() const { return type_; }
    FieldKind fieldKind() const { return kind_; }
    bool isCalculated() const { return kind_ == FieldKind::Calculated; }
    int size() const { return size_; }           // width in characters, for strings
    bool fixedChar() const { return fixed_; }    // CHAR(n) rather than VARCHAR(n)
    void setFixedChar(bool fixed) { fixed_ = fixed; }

    // The label shown as column title and in messages; the field name when none was set.
    QString displayLabel() const { return label_.isEmpty() ? name_ : label_; }
    void setDisplayLabel(const QString &label) { label_ = label; }

    unsigned providerFlags() const { return flags_; }
    void setProviderFlags(unsigned flags) { flags_ = flags; }

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // Position in the dataset's presentation order; setIndex moves the field there.
    int index() const;
    void setIndex(int index);

    // Value of the active record. Null is an invalid QVariant.
    QVariant value() const;
    bool isNull() const { return !value().isValid(); }
    QString asString() const;      // null reads as empty text
    QString textOf(const QVariant &value) const; // the text asString gives for a stored value
    int asInteger() const;         // null reads as 0
    double asFloat() const;        // null reads as 0.0
    QDateTime asDateTime() const;  // null reads as an invalid date-time

    // Writes into the active record, which must be in insert or edit state (or calc state for a
    // calculated field). Converts to the field's type (ConversionError when it cannot), checks
    // the width, runs OnValidate with the new value visible through this field only, stores the
    // value, recalculates calculated fields and notifies data sources. When anything throws,
    // the previous value stays and the dataset stays in its state.
    void setValue(const QVariant &value);
    void setAsString(const QString &text); // empty text stores null, except for strings
    void clear() { setValue(QVariant()); }

    // Hooks, set by the owner (a data module). OnValidate refuses by throwing.
    std::function<void(Field &)> OnValidate;
    std::function<void(Field &)> OnChange;

private:
    friend class DataSet;
    DataSet &owner_;
    QString name_;
    FieldType type_;
    int size_;
    FieldKind kind_;
    bool fixed_ = false;
    QString label_;
    unsigned flags_ = pfInUpdate | pfInWhere;
    int tag_ = 0;
    bool readOnly_ = false;
    int column_ = -1;      // slot in the record buffer, fixed at creation
    const QVariant *validating_ = nullptr; // the new value while OnValidate runs
};

// Converts v to the storage form of type (QString, int, double, QDateTime, qlonglong) or throws
// ConversionError naming fieldLabel. Null stays null; an empty text stays an empty string for
// String and is refused by the other types (setAsString maps it to null first).
QVariant convertTo(FieldType type, const QVariant &v, const QString &fieldLabel);

} // namespace fw
