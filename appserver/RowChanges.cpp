/*
 * Turns a client's row change into the columns a statement writes and those that find its row, and
 * words the refusals on the way. A backend gets its provider from requireWritableProvider and its
 * table from tableOfProvider, then planChanges can run changeFields on each change before anything
 * is written. Nothing here touches the database.
 */
#include "appserver/RowChanges.h"

#include <QSet>

namespace appserver {

const Provider &requireWritableProvider(const QString &providerName) {
    const Provider &provider = requireProvider(providerName);
    if (provider.readOnly) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("El proveedor \"%1\" es de solo lectura: no admite "
                                         "cambios.")
                              .arg(provider.name));
    }
    return provider;
}

ServerError noOwnTable(const Provider &provider) {
    return ServerError(
        ErrorCategory::Refused,
        QStringLiteral("El proveedor \"%1\" no tiene tabla propia.").arg(provider.name));
}

// The result points into change.fields, so the change must outlive it and its field list must stay
// unmodified meanwhile.
ChangeFields changeFields(const TableSchema &table, const RowDelta &change) {
    QList<ChangedField> fields;
    QSet<qsizetype> taken;
    for (const FieldDelta &delta : change.fields) {
        const qsizetype index = table.indexOf(delta.name);
        if (index < 0) {
            // Both texts go in one arg call, so a "%2" inside the client's field name is not taken
            // for a placeholder.
            throw ServerError(ErrorCategory::Refused,
                              QStringLiteral("El campo \"%1\" no es una columna de la tabla %2.")
                                  .arg(delta.name, table.name));
        }
        // Compared by column index, so two spellings that indexOf resolves to the same column
        // still count as a repeat.
        if (taken.contains(index)) {
            throw ServerError(ErrorCategory::Refused,
                              QStringLiteral("El campo %1 aparece dos veces en el cambio de un "
                                             "registro de la tabla %2.")
                                  .arg(table.columns[index].name, table.name));
        }
        taken.insert(index);
        fields.append({index, &delta});
    }

    ChangeFields chosen;
    // Reached only once every field has passed the checks, including those that end up in neither
    // list.
    for (const ChangedField &field : std::as_const(fields)) {
        const unsigned flags = field.delta->flags;
        if (change.kind == ChangeKind::Insert) {
            if ((flags & InUpdate) != 0)
                chosen.written.append(field);
            continue;
        }
        if (change.kind == ChangeKind::Modify && field.delta->changed && (flags & InUpdate) != 0)
            chosen.written.append(field);
        // Not an else: a changed key field of a Modify flagged InUpdate and InKey goes into both
        // lists. A Delete only gets this far, so it never writes a column.
        if ((flags & (InKey | InWhere)) != 0)
            chosen.located.append(field);
    }
    return chosen;
}

// changeFields returns an empty located list without throwing, so its caller has to check for it
// and raise this; a statement without a condition would reach every row.
ServerError unidentifiedRow(const TableSchema &table) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("El cambio no identifica el registro de la tabla %1: "
                                      "no trae ningún campo clave ni de comparación.")
                           .arg(table.name));
}

ServerError changeConflict(const QByteArray &sql) {
    return ServerError(ErrorCategory::Conflict,
                       QStringLiteral("El registro fue modificado o eliminado por otro usuario "
                                      "después de leerlo. Vuelva a leer los datos e intente de "
                                      "nuevo."),
                       0, QString::fromUtf8(sql));
}

QString quotedIdentifier(const QString &identifier) {
    // Doubling inner quotes keeps them part of the name: a"b becomes "a""b". The copy is needed
    // because replace edits in place.
    return u'"' + QString(identifier).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace appserver
