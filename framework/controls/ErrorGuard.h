#pragma once
// Where events enter the framework (a control's signal, a navigator button, a menu action), the
// work runs through guarded(): an error raised inside is shown in an error box with its message
// and goes no further, so no exception ever leaves a Qt slot.

#include <exception>
#include <utility>

class QString;

namespace fw {

// The user-facing text of the exception in flight (std::exception's what(), read as UTF-8).
QString messageOf(const std::exception_ptr &error);

// Shows error in an error box; never throws.
void showException(const std::exception_ptr &error) noexcept;

// Runs action; returns true when it finished, false when it raised an error (already shown).
template<class Action> bool guarded(Action &&action) noexcept {
    try {
        std::forward<Action>(action)();
        return true;
    } catch (...) {
        showException(std::current_exception());
        return false;
    }
}

} // namespace fw
