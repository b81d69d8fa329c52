/*
 * Sends and receives frames over a socket, blocking the calling thread: four bytes of big-endian
 * length, then the payload. readFrame lets waitForBytes gather the header and then the whole frame
 * in the socket's buffer before it consumes anything; writeFrame returns Ok once the socket has
 * nothing left to send. Both report a lost connection or an expired deadline as a FrameStatus.
 */
#include "appserver/network/FrameIo.h"

#include "appserver/network/Protocol.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>

namespace appserver::network {

namespace {

// How long one wait lasts at most when a stop flag must be looked at.
constexpr qint64 stopPollMsecs = 100;

FrameStatus waitForBytes(QTcpSocket &socket, qint64 count, QDeadlineTimer deadline,
                         const std::atomic_bool *stop) {
    while (socket.bytesAvailable() < count) {
        if (stop != nullptr && stop->load())
            return FrameStatus::Stopped;
        if (socket.state() != QAbstractSocket::ConnectedState)
            return FrameStatus::Closed;
        if (deadline.hasExpired())
            return FrameStatus::Timeout;
        // remainingTime() is -1 for a deadline that never expires, which would make the wait
        // endless, so such waits go in slices of 1000 ms, or 100 ms with a stop flag.
        qint64 wait = deadline.isForever() ? stopPollMsecs * 10 : deadline.remainingTime();
        if (stop != nullptr)
            wait = std::min(wait, stopPollMsecs);
        // A slice that merely times out loops again. The bytes are counted once more because the
        // last ones may have arrived just as the peer closed.
        if (!socket.waitForReadyRead(static_cast<int>(wait))
            && socket.error() != QAbstractSocket::SocketTimeoutError
            && socket.bytesAvailable() < count)
            return FrameStatus::Closed;
    }
    return FrameStatus::Ok;
}

} // namespace

FrameStatus readFrame(QTcpSocket &socket, QByteArray &payload, quint32 maxSize,
                      QDeadlineTimer deadline, const std::atomic_bool *stop, int restMsecs) {
    if (restMsecs >= 0) {
        // The first byte may take as long as the caller's deadline allows; the rest then has
        // restMsecs. With no deadline and 5000, a connection may idle for an hour, but a frame
        // once begun must be complete within 5 seconds.
        if (const FrameStatus status = waitForBytes(socket, 1, deadline, stop);
            status != FrameStatus::Ok)
            return status;
        const QDeadlineTimer rest(restMsecs);
        if (deadline.isForever() || rest.deadline() < deadline.deadline())
            deadline = rest;
    }
    if (const FrameStatus status = waitForBytes(socket, 4, deadline, stop);
        status != FrameStatus::Ok)
        return status;
    char header[4];
    // Only peeked, so a timeout, a stop or a refused size leaves the frame whole in the buffer.
    socket.peek(header, 4);
    const quint32 size = qFromBigEndian<quint32>(header);
    if (size > maxSize)
        return FrameStatus::TooLarge;
    // Bytes 00 00 01 00 mean 256, so 260 must be there. The sum is made in 64 bits because a size
    // near the top of quint32 would wrap.
    if (const FrameStatus status = waitForBytes(socket, 4 + qint64(size), deadline, stop);
        status != FrameStatus::Ok)
        return status;
    socket.read(header, 4);
    payload = socket.read(size);
    return FrameStatus::Ok;
}

FrameStatus writeFrame(QTcpSocket &socket, const QByteArray &payload, QDeadlineTimer deadline) {
    if (socket.state() != QAbstractSocket::ConnectedState)
        return FrameStatus::Closed;
    // The length, then the payload as it is: a large reply is not copied into a frame first.
    char header[4];
    qToBigEndian(static_cast<quint32>(payload.size()), header);
    if (socket.write(header, 4) < 0 || socket.write(payload) < 0)
        return FrameStatus::Closed;
    // In TLS, what is written waits encrypted in the socket under it: that too must be sent.
    const auto *secure = qobject_cast<const QSslSocket *>(&socket);
    // write() only queues the data. Leaving this loop early may leave part of a frame sent, so the
    // connection cannot carry another frame after a status other than Ok.
    while (socket.bytesToWrite() > 0
           || (secure != nullptr && secure->encryptedBytesToWrite() > 0)) {
        if (deadline.hasExpired())
            return FrameStatus::Timeout;
        const qint64 wait = deadline.isForever() ? 1000 : deadline.remainingTime();
        if (!socket.waitForBytesWritten(static_cast<int>(wait))
            && socket.error() != QAbstractSocket::SocketTimeoutError)
            return FrameStatus::Closed;
    }
    return FrameStatus::Ok;
}

} // namespace appserver::network
