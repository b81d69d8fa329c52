// Applying a client's changes to rows another program wrote in the file. What every backend does
// with a change is tested in tests/network/BackendTest.cpp.
#include "ServerTestSupport.h"

namespace appserver::test {
namespace {

const QString dicla = QStringLiteral("DtsPGnDicla");

DataPacket readDictionary(AppServer &server) {
    return server.fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA ORDER BY rowid"));
}

QVariant valueOf(const DataPacket &packet, qsizetype row, const char *column) {
    return packet.rows[row][columnIndex(packet, QString::fromLatin1(column))];
}

using ApplyUpdates = ServerTest;

TEST_F(ApplyUpdates, FindsARowWrittenWithTrailingBlanksOrAnotherDateSpelling) {
    server();
    RawFile(path()).exec("INSERT INTO GN_DICLA (NOM_CLAV, ACT_HORA) VALUES ('abc   ', "
                         "'2024-05-01 10:00:00')");
    const DataPacket packet = readDictionary(server());
    RowDelta modify = changeOf(ChangeKind::Modify, packet, 0,
                               {{QStringLiteral("ACT_ESTA"), QStringLiteral("M")}});
    modify.fields[3].oldValue = QStringLiteral("abc"); // as a client that trims would send it
    server().applyUpdates(dicla, {modify});
    EXPECT_EQ(valueOf(readDictionary(server()), 0, "ACT_ESTA"), QVariant(QStringLiteral("M")));
}

} // namespace
} // namespace appserver::test
