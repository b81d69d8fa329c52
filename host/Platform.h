#pragma once
// Choosing the Qt platform before the QApplication exists, so that a missing display is one
// clear line instead of Qt aborting the process.

#include <QString>
#include <optional>

class PlatformGuard {
public:
    // screenshot: the host only renders to a file, which the offscreen platform can do.
    explicit PlatformGuard(bool screenshot);
    ~PlatformGuard();
    PlatformGuard(const PlatformGuard &) = delete;
    PlatformGuard &operator=(const PlatformGuard &) = delete;

    // Before the QApplication: the line to print when no display can work.
    std::optional<QString> problemBeforeStart() const { return before_; }
    // Once the QApplication exists: the line to print when the display could not be reached.
    // Also ends the quieting of Qt's own platform warnings.
    std::optional<QString> problemAfterStart();

private:
    bool screenshot_;
    bool fallback_ = false; // offscreen armed as the fallback of an unreachable X display
    std::optional<QString> before_;
};
