/*
 * Keeps one constant table of providers and answers lookups by scanning it, letter case ignored. A
 * name goes through findProvider, or through requireProvider when an unknown one must end in a
 * refusal. The entries live as long as the program, so the pointers and references handed out stay
 * valid.
 */
#include "appserver/Providers.h"

#include "appserver/SchemaMigrations.h"
#include "appserver/ServerError.h"

#include <array>

namespace appserver {

namespace {

const std::array<Provider, 6> allProviders{{
    {QLatin1String("DtsPGpPSegu"), QLatin1String("GN_PSEGU"), false},
    {QLatin1String("DtsPGnDicla"), QLatin1String("GN_DICLA"), false},
    {QLatin1String("DtsPGnHicla"), QLatin1String("GN_HICLA"), false},
    {QLatin1String("DtsPGnUsuar"), QLatin1String("gn_usuar"), true},
    {QLatin1String("DtsPTemporal"), QLatin1String(), true}, // lookup queries of any table
    {QLatin1String("DtsPGnAudit"), QLatin1String("GN_AUDIT"), true}, // the record of changes
}};

} // namespace

std::span<const Provider> providers() {
    return allProviders;
}

const Provider *findProvider(QStringView name) {
    for (const Provider &provider : allProviders) {
        if (name.compare(provider.name, Qt::CaseInsensitive) == 0)
            return &provider;
    }
    return nullptr;
}

const Provider &requireProvider(const QString &name) {
    if (const Provider *provider = findProvider(name))
        return *provider;
    throw ServerError(
        ErrorCategory::Refused,
        QStringLiteral("El servidor de aplicaciones no tiene el proveedor \"%1\".").arg(name));
}

// The lookup provider has an empty table name and is skipped; otherwise an empty argument would
// match it.
bool isProviderTable(QStringView table) {
    for (const Provider &provider : allProviders) {
        if (!provider.table.isEmpty() && table.compare(provider.table, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Derived from the credential column list, not from a flag in the entry, so extending that list
// changes the answer here.
bool readsCredentials(const Provider &provider) {
    return !provider.table.isEmpty() && holdsCredentials(QString(provider.table));
}

} // namespace appserver
