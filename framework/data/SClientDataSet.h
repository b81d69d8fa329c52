#pragma once
// A client dataset bound by provider name to the application server. Opening fetches the rows of
// its command from the provider; every post and delete is applied to the server at once, and
// when the server refuses, the dataset keeps its state and the user's values and the error is
// raised.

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

protected:
    // Without persistent fields, the fields come from the packet's columns at open and go away
    // at close; otherwise columns map to the data fields by name, without regard to case.
    std::vector<QVariantList> fetchRecords() override;
    void applyChange(const Change &change) override;
    void closeCursor() override;

private:
    SDCOMConnection &connection() const; // throws DataSetError when none is assigned
    // The message of a refused change: who changed the row, and when, as the row's stamp
    // (ACT_USUA, ACT_HORA) reads now, or that it is gone; serverMessage when it cannot tell.
    QString describeConflict(const QVariantList &oldValues, const QString &serverMessage);
    QString command() const; // CommandText, or the SQL lines when it is blank
    bool fieldsFromPacket_ = false;
    QPointer<SDCOMConnection> remoteServer_;
    std::function<SDCOMConnection *()> remoteServerReference_;
};

} // namespace fw
