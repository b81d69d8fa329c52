#include "framework/controls/TZSDBQbe.h"

#include "framework/controls/DBEdit.h"
#include "framework/controls/ErrorGuard.h"
#include "framework/controls/QbeDialog.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/data/SClientDataSet.h"
#include "framework/forms/MessageBox.h"

#include <QStyle>

namespace fw {

namespace {

// Positions of keyword as a whole word in sql, outside quotes, comments and parentheses (a
// subquery's WHERE is not the query's).
QList<qsizetype> topLevelKeyword(const QString &sql, QLatin1StringView keyword) {
    QList<qsizetype> found;
    int depth = 0;
    const qsizetype n = sql.size();
    auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype close = sql.indexOf(c, i + 1);
            if (close < 0)
                break;
            i = close;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype eol = sql.indexOf(QLatin1Char('\n'), i);
            if (eol < 0)
                break;
            i = eol;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (depth == 0 && (i == 0 || !isWordChar(sql.at(i - 1)))
                   && QStringView(sql).mid(i).startsWith(keyword, Qt::CaseInsensitive)) {
            const qsizetype end = i + keyword.size();
            if (end >= n || !isWordChar(sql.at(end)))
                found << i;
        }
    }
    return found;
}

// Where a trailing ORDER BY of the base query begins (the condition goes before it); -1 if none.
qsizetype orderByPosition(const QString &sql) {
    const auto orders = topLevelKeyword(sql, QLatin1StringView("ORDER"));
    if (orders.isEmpty())
        return -1;
    const qsizetype pos = orders.last();
    const QString rest = sql.mid(pos + 5).trimmed();
    return rest.startsWith(QLatin1String("BY"), Qt::CaseInsensitive) ? pos : -1;
}

// Whether condition is joined to the query by AND (" AND x = ?").
bool joinsByAnd(const QString &condition) {
    const QString text = condition.trimmed();
    return text.startsWith(QLatin1String("AND"), Qt::CaseInsensitive)
           && (text.size() == 3
               || !(text.at(3).isLetterOrNumber() || text.at(3) == QLatin1Char('_')));
}

// sql with the clause of its last top-level WHERE in brackets when that clause has a top-level
// OR, so that a condition joined by AND narrows the whole clause: "a OR b AND c" would read as
// "a OR (b AND c)". Any other query is returned as it is.
QString bracketedWhere(const QString &sql) {
    const auto wheres = topLevelKeyword(sql, QLatin1StringView("WHERE"));
    if (wheres.isEmpty())
        return sql;
    const qsizetype start = wheres.last() + 5;
    qsizetype end = sql.size();
    while (end > start && sql.at(end - 1).isSpace())
        --end;
    const QString clause = sql.mid(start, end - start);
    if (topLevelKeyword(clause, QLatin1StringView("OR")).isEmpty())
        return sql;
    // A clause that other clauses follow (GROUP BY, HAVING, a UNION...) is not known to end
    // here: it is left as it is.
    for (const char *other : {"GROUP", "HAVING", "LIMIT", "UNION", "INTERSECT", "EXCEPT"}) {
        if (!topLevelKeyword(clause, QLatin1StringView(other)).isEmpty())
            return sql;
    }
    // A line comment at the clause's end would swallow a bracket on its line.
    const QString close
        = clause.contains(QLatin1String("--")) ? QStringLiteral("\n)") : QStringLiteral(")");
    return sql.left(start) + QStringLiteral(" (") + clause.trimmed() + close + sql.mid(end);
}

// The fields of ds that window shows masked (a grid's password column, a password edit): the
// dialog hides what is typed for them as well.
QStringList maskedFields(const DataSet &ds, const QWidget *window) {
    QStringList names;
    if (window == nullptr)
        return names;
    for (const TTarvexDBgrid *grid : window->findChildren<TTarvexDBgrid *>()) {
        if (grid->dataSetModel()->dataSet() == &ds)
            names += grid->maskedFields();
    }
    for (const DBEdit *edit : window->findChildren<DBEdit *>()) {
        if (!edit->passwordChar().isNull() && edit->dataSource() != nullptr
            && edit->dataSource()->dataSet() == &ds)
            names << edit->dataField();
    }
    return names;
}

QStringList toLines(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TZSDBQbe::TZSDBQbe(QWidget *parent)
    : QToolButton(parent) {
    setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(this, &QToolButton::clicked, this, [this] { Execute(); });
}

TZSDBQbe::~TZSDBQbe() = default;

void TZSDBQbe::SetDataset(DataSet *dataSet) {
    dataSet_ = dataSet;
}

void TZSDBQbe::Inicializar(bool seguirConsulta) {
    seguirConsulta_ = seguirConsulta;
    base_.clear();
    baseParams_.clear();
    if (auto *cds = qobject_cast<SClientDataSet *>(dataSet_.data())) {
        base_ = cds->CommandText.isEmpty() ? cds->SQL.join(QLatin1Char('\n')) : cds->CommandText;
        baseParams_ = cds->Params;
    }
    applied_ = base_;
    condition_.clear();
    conditionParams_.clear();
    initialized_ = true;
}

void TZSDBQbe::followQuery() {
    // Someone else changed the dataset's query since: it is the new base.
    auto *cds = qobject_cast<SClientDataSet *>(dataSet_.data());
    if (!initialized_ || !seguirConsulta_ || !cds || cds->CommandText == applied_)
        return;
    base_ = cds->CommandText;
    baseParams_ = cds->Params;
    applied_ = base_;
    condition_.clear();
    conditionParams_.clear();
}

QString TZSDBQbe::composedQuery(const QString &condition) const {
    if (condition.isEmpty())
        return base_;
    const qsizetype order = orderByPosition(base_);
    QString head = order < 0 ? base_ : base_.left(order);
    if (joinsByAnd(condition))
        head = bracketedWhere(head);
    if (order < 0)
        return head + condition;
    while (!head.isEmpty() && head.back().isSpace())
        head.chop(1);
    return head + condition + QLatin1Char(' ') + base_.mid(order);
}

void TZSDBQbe::Zquery(const QString &condition, const QVariantList &params) {
    DataSet *ds = dataSet_;
    if (!ds)
        throw DataSetError(
            QStringLiteral("La consulta %1 no tiene datos asociados.").arg(objectName()));
    followQuery();
    auto *cds = qobject_cast<SClientDataSet *>(ds);
    if (!cds) {
        ds->close();
        ds->open();
        return;
    }
    const QString text = composedQuery(condition);
    const QVariantList allParams = baseParams_ + params;
    if (!Refrescar && ds->active() && cds->CommandText == text && cds->Params == allParams)
        return;

    const QString oldText = cds->CommandText;
    const QStringList oldSql = cds->SQL;
    const QVariantList oldParams = cds->Params;
    ds->close();
    cds->CommandText = text;
    cds->SQL = toLines(text);
    cds->Params = allParams;
    try {
        ds->open();
    } catch (...) {
        cds->CommandText = oldText;
        cds->SQL = oldSql;
        cds->Params = oldParams;
        throw;
    }
    applied_ = text;
    condition_ = condition;
    conditionParams_ = params;
}

QString TZSDBQbe::whereJoint() const {
    bool hasWhere = false;
    if (UsarTagWhere) {
        hasWhere = Tag != 0;
    } else {
        const qsizetype order = orderByPosition(base_);
        hasWhere
            = !topLevelKeyword(order < 0 ? base_ : base_.left(order), QLatin1StringView("WHERE"))
                   .isEmpty();
    }
    return hasWhere ? QStringLiteral(" AND ") : QStringLiteral(" WHERE ");
}

bool TZSDBQbe::Execute() {
    bool done = false;
    guarded([&] {
        DataSet *ds = dataSet_;
        if (!ds) {
            ShowError(QStringLiteral("La consulta no tiene datos asociados."));
            return;
        }
        if (!initialized_)
            Inicializar(false);
        followQuery();
        // The dialog lists the dataset's fields; a closed dataset without fields gets them by
        // opening.
        if (ds->fieldCount() == 0 && !ds->active())
            ds->open();

        QbeDialog dialog(*ds, ExcluirCampos, maskedFields(*ds, window()),
                         {SQLUpperCase, FormatoFecha}, PermiteFiltro, window());
        const int result = RunDialog ? RunDialog(dialog) : dialog.exec();
        if (result != QDialog::Accepted)
            return;
        const QbeCondition &built = dialog.condition();
        if (dialog.refine() && !condition_.isEmpty()) {
            // Narrow the current result: its condition and the new one.
            if (built.empty())
                Zquery(condition_, conditionParams_);
            else
                Zquery(condition_ + QStringLiteral(" AND ") + built.text,
                       conditionParams_ + built.params);
        } else if (built.empty()) {
            Zquery(QString());
        } else {
            Zquery(whereJoint() + built.text, built.params);
        }
        done = true;
    });
    return done;
}

} // namespace fw
