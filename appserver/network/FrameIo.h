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

// Reads one frame's payload into payload. stop, when given, is looked at while waiting. Once
// the frame's first bytes have come, the rest must come within restMsecs too (when not
// negative): a peer that starts a frame and stalls does not hold its buffer for ever.
FrameStatus readFrame(QTcpSocket &socket, QByteArray &payload, quint32 maxSize,
                      QDeadlineTimer deadline, const std::atomic_bool *stop = nullptr,
                      int restMsecs = -1);

// Writes one frame (length and payload) and waits until the system has taken it.
FrameStatus writeFrame(QTcpSocket &socket, const QByteArray &payload, QDeadlineTimer deadline);

} // namespace appserver::network
