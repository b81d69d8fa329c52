#pragma once
// A client dataset bound by provider name to the application server. Opening fetches the first
// packet of the rows of its command from the provider, and the dataset fetches the others as it
// needs them (DataSet::canFetchMore); the server keeps no place between packets, the dataset
// carries it. Every post and delete is applied to the server at once, and when the server
// refuses, the dataset keeps its state and the user's values and the error is raised.

#include "appserver/DataPacket.h"
#include "framework/data/DataSet.h"

#include <QPointer>
#include <QStringList>
#include <functional>

namespace fw {

class SDCOMConnection;

class SClientDataSet : public DataSet {
    Q_OBJECT
public:
    explicit SClientDataSet(QObject *parent = nullptr);

    QString ProviderName;
    QString CommandText; // the query as text
    QStringList SQL;     // the same query as lines
    QString SMainTable;
    bool SAuditFields = false;
    int Company = 0;
    bool StoreDefs = false;

    // The connection, held weakly. A reference resolves it at open time (the data module's
    // datasets name the form's connection, which exists only once the form does). A connection
    // set directly takes precedence over the reference; remoteServer() is null when neither
    // gives one.
    void setRemoteServer(SDCOMConnection *connection);
    void setRemoteServerReference(std::function<SDCOMConnection *()> reference);
    SDCOMConnection *remoteServer() const;

    // Parameters bound to the '?' of the command, in order (the query-by-example condition).
    QVariantList Params;

    // Rows per packet; -1 (or 0) fetches every row at open. A long move (last, a locate far
    // ahead) fetches larger packets, up to largestPacketRecords.
    static constexpr int defaultPacketRecords = 250;
    static constexpr int largestPacketRecords = 100'000;
    int PacketRecords = defaultPacketRecords;
    // Rows of the first packet when it is to be what is shown rather than PacketRecords (0):
    // this many while no grid showing the dataset has been laid out (a grid on a tab not opened
    // yet shows nothing, bound edits only the current record), and once one has, one more than
    // it holds in sight, so that it asks for no packet before it scrolls. Later packets are of
    // PacketRecords.
    int FirstPacketRecords = 0;

    // How many rows the open command gives on the server now, counted there without fetching
    // them (the records fetched are recordCount()). Throws as opening does.
    qint64 serverRecordCount() const;
    qint64 countAtSource() const override { return serverRecordCount(); }

protected:
    // Without persistent fields, the fields come from the packet's columns at open and go away
    // at close; otherwise columns map to the data fields by name, without regard to case.
    appserver::PacketRows fetchRows() override;
    appserver::PacketRows fetchMoreRows(int wanted) override;
    void applyChange(const Change &change) override;
    void closeCursor() override;

private:
    SDCOMConnection &connection() const; // throws DataSetError when none is assigned
    // The message of a refused change: who changed the row, and when, as the row's stamp
    // (ACT_USUA, ACT_HORA) reads now in the provider's table, found by the key fields' old
    // values, or that it is gone; serverMessage when it cannot tell.
    QString describeConflict(const QVariantList &oldValues, const QString &serverMessage);
    QString command() const; // CommandText, or the SQL lines when it is blank
    int firstPacketRecords() const;
    // The records of a packet, in data-field order; drops the rows this dataset inserted itself
    // since its open, which it holds already.
    appserver::PacketRows recordsOf(appserver::DataPacket &packet);
    void rememberPlace(const appserver::DataPacket &packet);
    // Keeps ownInserts_ and the place's rows to leave out in step with a change the server has
    // just accepted; insertedRow: the identity of the row an insert added, 0 when unknown.
    void rememberOwnChange(const Change &change, qint64 insertedRow);

    bool fieldsFromPacket_ = false;
    std::vector<qsizetype> source_; // the packet column of each data field
    bool identity_ = false;         // the packet's columns are the data fields, in order
    // The read under way: its command and parameters as they were at open, and its place.
    QString openCommand_;
    QVariantList openParams_;
    appserver::PacketPlace place_;
    // Rows posted as new while rows remained to fetch, whose identity the server did not tell
    // (those it told are in place_.skipRows): a later packet brings them again.
    std::vector<QVariantList> ownInserts_;
    QPointer<SDCOMConnection> remoteServer_;
    std::function<SDCOMConnection *()> remoteServerReference_;
};

} // namespace fw
