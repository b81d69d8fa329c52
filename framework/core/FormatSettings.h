#pragma once
// Format settings the host and every module loaded in the process share, as they share the
// platform's regional settings: one value per process, kept in the framework library. Read and
// written on the user-interface thread only.

#include <QString>

namespace fw::formats {

// The application's short date format, as Qt date format text ("dd/MM/yyyy"). Empty until the
// host or a module sets one; whoever needs a format then chooses its own default (the lookup
// dialog sets "dd/MM/yyyy" for the whole process).
QString shortDateFormat();
void setShortDateFormat(const QString &format);

} // namespace fw::formats
