#pragma once
// A process's memory as the kernel reports it in /proc: its resident set and the peak of it.

#include <QtGlobal>

#include <fstream>
#include <string>

namespace bench {

// A value of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline long statusKib(qint64 pid, const char *key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Sets the process's peak resident set (VmHWM) back to its resident set now, so that a later
// VmHWM is the peak of what ran in between; false when the kernel does not allow it.
inline bool resetPeakMemory(qint64 pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace bench
