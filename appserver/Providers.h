#pragma once
// The named providers the application server offers, the same for every backend.

#include <QString>
#include <span>

namespace appserver {

struct Provider {
    QLatin1String name;  // as clients name it
    QLatin1String table; // the table it serves and changes; empty for lookup queries
    bool readOnly = false;
};

// Every provider, in a fixed order.
std::span<const Provider> providers();

// The provider of that name (letter case ignored), or null when there is none.
const Provider *findProvider(QStringView name);

// The provider of that name; throws ServerError(Refused) naming it when there is none.
const Provider &requireProvider(const QString &name);

// True when table (letter case ignored) is the table of a provider.
bool isProviderTable(QStringView table);

// True for the providers whose own table holds credential columns ("DtsPGpPSegu",
// "DtsPGnHicla"): their queries read the database as the server does. Every other provider's
// query may read no credential column (SchemaMigrations.h), of any table.
bool readsCredentials(const Provider &provider);

} // namespace appserver
