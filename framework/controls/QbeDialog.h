#pragma once
// The query-by-example dialog of TZSDBQbe: one row per field of a dataset (an operator and a
// value), and the condition builder behind it. The builder takes column names only from the
// dataset's own fields, checks each is a plain identifier, and binds every value as a '?'
// parameter; a value that cannot be read as the field's type is refused with a message that
// names the field.

#include <QDialog>
#include <QStringList>
#include <QVariantList>
#include <stdexcept>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QGridLayout;

namespace fw {

class DataSet;
class Field;

enum class QbeOperator {
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    BeginsWith, // "comienza con": text fields only
    Contains,   // "contiene": text fields only
    IsNull,     // "es nulo": takes no value
};

// The operator's text in the dialog ("=", "<>", ..., "comienza con", "contiene", "es nulo").
QString qbeOperatorText(QbeOperator op);

struct QbeEntry {
    QString fieldName;
    QbeOperator op = QbeOperator::Equal;
    QString value; // as typed; an empty value leaves the entry out (except IsNull)
};

struct QbeOptions {
    bool upperCase = false; // text: UPPER(col) op UPPER(?)
    QString dateFormat;     // Qt date format of typed dates; empty: yyyy-MM-dd or the locale's
};

// Entries joined by AND, without the leading joint; empty text when no entry applies.
struct QbeCondition {
    QString text;
    QVariantList params; // one per '?' of text, in order
    bool empty() const { return text.isEmpty(); }
};

// A value the user typed that cannot be used, or a field that cannot be queried. The message is
// for the user.
class QbeError : public std::runtime_error {
public:
    explicit QbeError(const QString &message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Whether name can stand in SQL as a column name as it is: a letter or '_' followed by letters,
// digits and '_'.
bool isPlainIdentifier(const QString &name);

// Builds the condition. Throws QbeError for an unknown or calculated field, a name that is not a
// plain identifier, a text operator on a non-text field, or a value that is not of the field's
// type.
QbeCondition buildQbeCondition(const DataSet &dataSet, const std::vector<QbeEntry> &entries,
                               const QbeOptions &options);

class QbeDialog : public QDialog {
    Q_OBJECT
public:
    // One row per field of dataSet in its order, except excluded (case-insensitive) and
    // calculated fields, and fields whose names are not plain identifiers. The value boxes of
    // the masked fields (case-insensitive; the window's password columns) show one "*" per
    // typed character.
    QbeDialog(const DataSet &dataSet, const QStringList &excluded, const QStringList &masked,
              const QbeOptions &options, bool offerRefine, QWidget *parent = nullptr);
    ~QbeDialog() override;

    QStringList fieldNames() const; // the rows, in order
    // Fills a row as a user would; false when the field has no row or the operator does not
    // apply to it.
    bool setEntry(const QString &fieldName, QbeOperator op, const QString &value);
    std::vector<QbeEntry> entries() const;

    // "Refinar la consulta actual": only shown when the button allows filtering.
    bool refine() const;
    void setRefine(bool refine);

    // The condition of the last accept.
    const QbeCondition &condition() const { return condition_; }

    // Builds the condition; a bad value shows its message and keeps the dialog open.
    void accept() override;

private:
    struct Row {
        QString fieldName;
        QComboBox *op = nullptr;
        QLineEdit *value = nullptr;
        std::vector<QbeOperator> ops;
    };
    const DataSet &dataSet_;
    QbeOptions options_;
    std::vector<Row> rows_;
    QCheckBox *refine_ = nullptr;
    QbeCondition condition_;
};

} // namespace fw
