/*
 * Passes a line to the one process-wide handler, or to qWarning while none is set.
 */
#include "appserver/ServerNotice.h"

#include "appserver/AppServer.h"

#include <functional>
#include <mutex>

namespace appserver {

namespace {

std::mutex noticeLock;
std::function<void(const QString &)> noticeHandler;

} // namespace

void setServerNoticeHandler(std::function<void(const QString &line)> handler) {
    const std::lock_guard<std::mutex> guard(noticeLock);
    noticeHandler = std::move(handler);
}

void serverNotice(const QString &line) {
    // The lock is held while the handler runs, so the handler must not call serverNotice or
    // setServerNoticeHandler itself.
    const std::lock_guard<std::mutex> guard(noticeLock);
    if (noticeHandler)
        noticeHandler(line);
    else
        qWarning("%s", qUtf8Printable(line));
}

} // namespace appserver
