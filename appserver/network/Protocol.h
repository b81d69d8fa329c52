#pragma once
// The application server's network protocol, spoken over one TCP connection per client, in
// TLS when the server has a certificate.
//
// Every message is a frame: its length as a big-endian quint32, then that many bytes written by
// QDataStream (version Qt_6_0, big-endian): a quint8 kind and the kind's fields. The client
// speaks first and waits for the answer before it sends again. The login is SCRAM-SHA-256
// (RFC 5802, 7677) with the password, or a proof of a session ticket's secret; the password
// never travels:
//
//   Hello      magic "TARVEX-APPSERVER", quint16 version, quint8 LoginMethod, QString user,
//              QByteArray client nonce, QByteArray ticket (empty with a password)
//              -> Challenge: QByteArray server nonce, QByteArray salt, qint32 iterations
//                 (no salt, 0 iterations for a ticket)
//   Proof      QByteArray proof
//              -> Welcome: QByteArray server signature, QByteArray ticket, QByteArray its
//                 secret sealed (both empty after a ticket login)
//   Fetch  QString provider, QString command, values      -> Packet (columns, rows) or Error
//   FetchPacket  QString provider, QString command, values, place (bool at start, qint64 after
//              row, quint32 n, n qint64 rows to leave out), qint32 rows
//              -> Packet (columns, rows, bool more, next place) or Error
//   Count  QString provider, QString command, values      -> Value (qint64) or Error
//   Apply  QString provider, quint32 n, n row changes, QByteArray request identifier
//          (16 to 32 random bytes; absent or empty: none)
//          -> Done (quint32 n, n qint64 identities of the rows inserted) or Error
//   Call   QString method, values (absent: none)          -> Value or Error
//
// The server may answer either fetch with PacketPart frames (columns as known so far, rows)
// before its Packet, each of at most streamedPacketRows rows, as it reads them: the answer's
// rows are those of the parts, in order, then the Packet's; its columns are the Packet's. An
// Error may come after parts: the fetch then failed, and its parts count for nothing.
//
// Any step may be answered with Error; during the login, and for a message out of place,
// malformed or too large, the server closes the connection after it. Hello begins with the
// magic and version in every version of the protocol, so that a client of another version is
// told so in words.
//
// Error carries a ServerError whole: category, message, native code, statement. Values are
// tagged (NULL, integers, double, string, local date-time to the millisecond, date, bool,
// bytes): only those types travel, so no frame makes the reader build an object of any other
// type. A date-time travels as its local wall-clock date and time, as the server stores it.

#include "appserver/DataPacket.h"
#include "appserver/ServerError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace appserver::network {

// An apply's identifier, which the server records with it (AppServer::applyUpdatesOnce).
constexpr qsizetype requestIdBytes = 16;
constexpr qsizetype maxRequestIdBytes = 32;

constexpr quint16 protocolVersion = 6;
constexpr quint16 defaultPort = 7420;
inline const QByteArray protocolMagic = QByteArrayLiteral("TARVEX-APPSERVER");

// The rows of a frame of a fetch's answer, at most: the server holds no more of a read at once,
// and a whole read travels in fetches of this many.
constexpr int streamedPacketRows = 10'000;

// Frames larger than these are refused without being read: before a login anyone may connect.
constexpr quint32 maxLoginFrame = 64 * 1024;
constexpr quint32 maxRequestFrame = 64u * 1024 * 1024;
constexpr quint32 maxReplyFrame = 1024u * 1024 * 1024;

enum class MessageKind : quint8 {
    Hello = 1,
    Fetch = 2,
    Apply = 3,
    Call = 4,
    Proof = 5,
    FetchPacket = 6,
    Count = 7,
    Welcome = 16,
    Packet = 17,
    Done = 18,
    Value = 19,
    Error = 20,
    Challenge = 21,
    PacketPart = 22,
};

enum class LoginMethod : quint8 {
    Password = 1,
    Ticket = 2,
};

// A first byte that starts a TLS handshake (a TLS record of type handshake); a frame of ours
// starts with the high byte of its length, 0 for any frame the server reads before the login.
constexpr char tlsHandshakeByte = 0x16;

// A stream over a frame's payload with the protocol's settings.
QDataStream &prepare(QDataStream &stream);

// Writes fields straight into a payload's bytes, after what it already holds, exactly as a
// prepared QDataStream would: rows of values are written this way, which costs a fraction of
// going through a stream value by value. The bytes hold only what was written once the writer
// is gone.
class PayloadWriter {
public:
    explicit PayloadWriter(QByteArray &bytes);
    ~PayloadWriter();
    PayloadWriter(const PayloadWriter &) = delete;
    PayloadWriter &operator=(const PayloadWriter &) = delete;

    void writeU8(quint8 value);
    void writeBool(bool value);
    void writeI32(qint32 value);
    void writeU32(quint32 value);
    void writeI64(qint64 value);
    void writeU64(quint64 value);
    void writeDouble(double value);
    void writeString(const QString &text); // a null string stays null
    void writeBytes(const QByteArray &bytes);
    // Text as writeString writes a string that is not null.
    void writeText(QStringView text);
    void writeText(QLatin1StringView text);

    // Makes room for more bytes at once, when their number is known.
    void reserve(qsizetype more);
    // The payload's size so far.
    qsizetype size() const { return used_; }

private:
    char *grow(qsizetype count);

    QByteArray &bytes_;
    qsizetype used_;
};

// Reads fields straight from a payload's bytes, as written by a PayloadWriter or a prepared
// QDataStream. Every read is bounds-checked: past the end, or on a malformed field, the reader
// fails (the first failure is kept) and every later read gives zero or empty. A count of items
// that could not fit in the bytes left is malformed, so no read allocates more than the
// payload's own size would justify.
class PayloadReader {
public:
    enum class Status { Ok, Truncated, Corrupt };

    explicit PayloadReader(QByteArrayView bytes)
        : data_(bytes.data())
        , size_(bytes.size()) {}

    Status status() const { return status_; }
    bool ok() const { return status_ == Status::Ok; }
    bool atEnd() const { return position_ == size_; }
    qsizetype position() const { return position_; }
    qsizetype remaining() const { return size_ - position_; }
    // Marks the payload malformed (a field read well but whose value is not allowed).
    void corrupt();

    quint8 readU8();
    bool readBool(); // 0 or 1; any other byte is malformed
    qint32 readI32();
    quint32 readU32();
    qint64 readI64();
    quint64 readU64();
    double readDouble();
    QString readString();
    QByteArray readBytes();
    // A count of items that each take at least itemBytes bytes; 0 when they cannot all fit.
    quint32 readCount(qsizetype itemBytes);
    // The next count bytes without reading them; empty when fewer are left.
    QByteArrayView peek(qsizetype count) const;
    // Reads count bytes that peek gave.
    void skip(qsizetype count);

private:
    // The next count bytes, or nullptr (and truncated) when fewer are left.
    const char *take(qsizetype count);
    void fail(Status status);

    const char *data_;
    qsizetype size_;
    qsizetype position_ = 0;
    Status status_ = Status::Ok;
};

// Writes value; throws ServerError(Refused) for a type that does not travel.
void writeValue(PayloadWriter &out, const QVariant &value);
// Reads a value; the reader's status says whether it was well formed.
QVariant readValue(PayloadReader &in);

void writeValues(PayloadWriter &out, const QVariantList &values);
QVariantList readValues(PayloadReader &in);

void writePacket(PayloadWriter &out, const DataPacket &packet);
DataPacket readPacket(PayloadReader &in);

void writeChanges(PayloadWriter &out, const QList<RowDelta> &changes);
QList<RowDelta> readChanges(PayloadReader &in);

// The same on a prepared stream, whose status says whether what was read was well formed. On a
// stream over a QByteArray (a QBuffer) they read and write its bytes in place.
void writeValue(QDataStream &out, const QVariant &value);
QVariant readValue(QDataStream &in);

void writeValues(QDataStream &out, const QVariantList &values);
QVariantList readValues(QDataStream &in);

void writePacket(QDataStream &out, const DataPacket &packet);
DataPacket readPacket(QDataStream &in);

void writeChanges(QDataStream &out, const QList<RowDelta> &changes);
QList<RowDelta> readChanges(QDataStream &in);

void writePlace(QDataStream &out, const PacketPlace &place);
PacketPlace readPlace(QDataStream &in);

void writeError(QDataStream &out, const ServerError &error);
// Nothing when the fields are malformed (an unknown category among them).
std::optional<ServerError> readError(QDataStream &in);

// The frame (length and payload) for a payload.
QByteArray frame(const QByteArray &payload);

// A message's payload: its kind and, through write, its fields.
template<class Write> QByteArray message(MessageKind kind, Write &&write) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    prepare(out);
    out << static_cast<quint8>(kind);
    write(out);
    return payload;
}

inline QByteArray message(MessageKind kind) {
    return message(kind, [](QDataStream &) {});
}

} // namespace appserver::network
