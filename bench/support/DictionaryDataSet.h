#pragma once
// The weak-password dictionary declared as the data module declares it, for the benchmarks that
// open it through a client dataset.

#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

namespace bench {

inline void declareDictionary(fw::SClientDataSet &set, fw::SDCOMConnection &connection) {
    set.setObjectName(QStringLiteral("QryGnDicla"));
    set.SQL = QStringList{QStringLiteral("SELECT * FROM GN_DICLA")};
    set.CommandText = set.SQL.join(u'\n');
    set.ProviderName = QStringLiteral("DtsPGnDicla");
    set.SMainTable = QStringLiteral("GN_DICLA");
    set.SAuditFields = true;
    set.setRemoteServer(&connection);
    struct Def {
        const char *name;
        fw::FieldType type;
        int width;
    };
    for (const Def &d :
         {Def{"ACT_USUA", fw::FieldType::String, 8}, Def{"ACT_HORA", fw::FieldType::DateTime, 0},
          Def{"ACT_ESTA", fw::FieldType::String, 1}, Def{"NOM_CLAV", fw::FieldType::String, 100},
          Def{"OBS_ERVA", fw::FieldType::String, 255}})
        set.addField(QString::fromLatin1(d.name), d.type, d.width).setFixedChar(d.width > 0);
}

} // namespace bench
