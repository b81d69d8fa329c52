/*
 * Builds the user-facing error texts as QString values, with no state and no side effects: a
 * caller passes names, labels or numbers and wraps the result in the exception it throws. The
 * parameterless functions return fixed text; the others fill numbered markers. Row arguments come
 * in zero-based and are shown one-based, so callers pass their own index unchanged.
 */
#pragma once
// Every message the datasets, fields and the server connection raise, in one place. Users read
// them: they are Spanish and name fields by their display labels.

#include <QString>

namespace fw::msg {

inline QString notEditing() {
    return QStringLiteral("El conjunto de datos no está en modo de edición o inserción");
}
inline QString closedDataSet() {
    return QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado");
}
inline QString openDataSet() {
    return QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto");
}
inline QString emptyDataSet() {
    return QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío");
}
inline QString calculating() {
    return QStringLiteral(
        "No se puede realizar esta operación mientras se calculan los campos calculados");
}
// Takes the zero-based index: row 0 reads "El registro 1".
inline QString rowOutOfRange(int row) {
    return QStringLiteral("El registro %1 no existe en el conjunto de datos").arg(row + 1);
}
inline QString fieldNotFound(const QString &name) {
    return QStringLiteral("No se encontró el campo '%1'").arg(name);
}
inline QString duplicateField(const QString &name) {
    return QStringLiteral("Ya existe un campo llamado '%1'").arg(name);
}
inline QString foreignField(const QString &name) {
    return QStringLiteral("El campo '%1' no pertenece a este conjunto de datos").arg(name);
}
inline QString readOnlyField(const QString &label) {
    return QStringLiteral("El campo %1 no se puede modificar").arg(label);
}
inline QString calculatedOutsideCalc(const QString &label) {
    return QStringLiteral("El campo calculado %1 solo se asigna al calcular los campos").arg(label);
}
// Both markers are filled in one arg() call, so a "%2" inside the rejected text stays literal text
// and is not replaced by the label.
inline QString invalidValue(const QString &text, const QString &label) {
    return QStringLiteral("'%1' no es un valor válido para el campo %2").arg(text, label);
}
// Chained arg() calls fill the lowest marker left, so the label must come before the width.
inline QString tooLong(const QString &label, int width) {
    return QStringLiteral("El valor es demasiado largo para el campo %1 (máximo %2 caracteres)")
        .arg(label)
        .arg(width);
}
// Only row is shifted by one; the two counts are shown as given. recordWidth(0, 3, 5) says that
// record 1 brings 3 values and the dataset has 5 fields.
inline QString recordWidth(int row, int got, int want) {
    return QStringLiteral("El registro %1 trae %2 valores y el conjunto de datos tiene %3 campos")
        .arg(row + 1)
        .arg(got)
        .arg(want);
}

inline QString noConnection(const QString &dataSetName) {
    return QStringLiteral("No hay conexión asignada al conjunto de datos %1").arg(dataSetName);
}
// Takes the field name and not its label, because the name is what was looked up among the
// provider's columns.
inline QString columnMissing(const QString &field, const QString &provider) {
    return QStringLiteral("El campo %1 no viene en los datos del proveedor \"%2\"")
        .arg(field, provider);
}

inline QString noProtocol() {
    return QStringLiteral("No se indicó el protocolo de conexión con el servidor de aplicaciones");
}
inline QString unsupportedProtocol(const QString &protocol) {
    return QStringLiteral("Protocolo no soportado: %1").arg(protocol);
}
inline QString noDatabasePath() {
    return QStringLiteral(
        "No se indicó el archivo de base de datos del servidor de aplicaciones (parámetro "
        "servidor vacío)");
}

} // namespace fw::msg
