#pragma once
// The framework library's own version, for the hosts' "Acerca de".

#include <QString>

namespace fw {

QString frameworkVersion();

} // namespace fw
