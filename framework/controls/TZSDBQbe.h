#pragma once
// The query-by-example button. Bound to a client dataset, it remembers the dataset's query as
// the base query (Inicializar) and reopens the dataset on the base query followed by a
// condition (Zquery). A click opens its dialog (QbeDialog), where the user picks an operator and
// a value per field; the condition it builds names only columns of the dataset's own field list
// and binds every typed value as a '?' parameter, so no typed text ever becomes SQL. A field that
// the button's window shows masked (a grid's password column, a password edit, on the same
// dataset) gets a value box that shows one "*" per typed character.
//
// The WHERE joint: a condition built by the dialog begins with " WHERE " when the base query
// has no WHERE clause and with " AND " when it has one. With UsarTagWhere on, the caller tells
// which through Tag (1: the base query already has a WHERE, 0: it has none), as the lookup
// dialog does after scanning its query lines; with UsarTagWhere off the button looks for a WHERE
// keyword in the base query itself (outside quotes, as a whole word).

#include "framework/data/DataSet.h"

#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QVariantList>
#include <functional>

namespace fw {

class QbeDialog;

class TZSDBQbe : public QToolButton {
    Q_OBJECT
public:
    explicit TZSDBQbe(QWidget *parent = nullptr);
    ~TZSDBQbe() override;

    // The dataset to query, held weakly. Queries need an SClientDataSet; any other dataset is
    // only reopened.
    void SetDataset(DataSet *dataSet);
    DataSet *dataset() const { return dataSet_; }

    // Remembers the bound dataset's current CommandText (or SQL lines) and Params as the base
    // query and forgets any condition. Call once after SetDataset. seguirConsulta true (the
    // form): when someone else later changes the dataset's CommandText, that text becomes the
    // new base at the next query; false (the lookup dialog, which calls this on every run): the
    // base stays until the next Inicializar.
    void Inicializar(bool seguirConsulta);

    // Sets the dataset's CommandText (and SQL) to the base query followed by condition, and its
    // Params to the base parameters followed by params (one per '?' of condition), then reopens
    // it. A trailing ORDER BY of the base query stays last: the condition goes before it. A
    // condition joined by AND to a base WHERE clause with a top-level OR puts that clause in
    // brackets first, so the condition narrows all of it; other bases are not touched. An
    // empty condition reopens the base query. A failed open restores the previous query text and
    // parameters and rethrows (the dataset stays closed). Throws DataSetError without a dataset.
    void Zquery(const QString &condition, const QVariantList &params = {});

    // The condition of the last successful Zquery and its parameters.
    const QString &condition() const { return condition_; }
    const QVariantList &conditionParams() const { return conditionParams_; }
    const QString &baseQuery() const { return base_; }

    // The joint for a new condition: " AND " or " WHERE " (see the header comment).
    QString whereJoint() const;

    // Opens the dialog, as a click does. Returns whether the user accepted and the dataset was
    // reopened. Errors and bad values are shown in message boxes.
    bool Execute();

    // Settings.
    bool PermiteFiltro = false; // the dialog offers to refine the current result (AND with the
                                // current condition) instead of starting from the base query
    bool Refrescar = true;      // reopen also when the resulting query equals the open one
    bool SQLUpperCase = false;  // text comparisons ignore letter case: UPPER(col) op UPPER(?)
    QStringList ExcluirCampos;  // fields kept out of the dialog (case-insensitive)
    QString FormatoFecha;       // how typed dates are read (Qt date format); empty: yyyy-MM-dd
                                // and the locale's short format
    int Tag = 0;                // with UsarTagWhere: 1 when the base query has a WHERE
    bool UsarTagWhere = false;  // take the WHERE joint from Tag instead of parsing the query

    void setFlat(bool flat) { setAutoRaise(flat); }
    bool flat() const { return autoRaise(); }
    void setHint(const QString &hint) { setToolTip(hint); }
    QString hint() const { return toolTip(); }

    // How the dialog is run; null runs it modally (exec). Tests fill and accept the dialog here
    // and return its result.
    std::function<int(QbeDialog &)> RunDialog;

private:
    void followQuery();
    QString composedQuery(const QString &condition) const;

    QPointer<DataSet> dataSet_;
    QString base_;
    QVariantList baseParams_;
    QString condition_;
    QVariantList conditionParams_;
    QString applied_; // the text this button last gave the dataset
    bool initialized_ = false;
    bool seguirConsulta_ = false;
};

} // namespace fw
