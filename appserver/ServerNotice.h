#pragma once
// What a backend tells that is no error but should be known, through the handler of
// setServerNoticeHandler (AppServer.h).

#include <QString>

namespace appserver {

void serverNotice(const QString &line);

} // namespace appserver
