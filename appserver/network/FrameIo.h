#pragma once
// Blocking reads and writes of whole frames on a connected socket, bounded by a deadline, for
// the client (on the caller's thread) and for each session thread of the server.

#include <QByteArray>
#include <QDeadlineTimer>
#include <atomic>

class QTcpSocket;

namespace appserver::network {

enum class FrameStatus {
    Ok,
    Timeout,  // the deadline passed first
    Closed,   // the peer closed the connection or it broke
    TooLarge, // the frame announced more than the limit; nothing of it was read
    Stopped,  // *stop became true while waiting
};

// Reads one frame's payload into payload. stop, when given, is looked at while waiting.
FrameStatus readFrame(QTcpSocket &socket, QByteArray &payload, quint32 maxSize,
                      QDeadlineTimer deadline, const std::atomic_bool *stop = nullptr);

// Writes one frame (length and payload) and waits until the system has taken it.
FrameStatus writeFrame(QTcpSocket &socket, const QByteArray &payload, QDeadlineTimer deadline);

} // namespace appserver::network
