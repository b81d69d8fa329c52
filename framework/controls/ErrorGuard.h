#pragma once
// Where events enter the framework (a control's signal, a navigator button, a menu action), the
// work runs through guarded(): an error raised inside is shown in an error box with its message
// and goes no further, so no exception ever leaves a Qt slot.

#include <exception>
#include <utility>

#include <QString>

namespace fw {

// Stops an action the user has just declined in a question of its own (a post refused after a
// warning): nothing more is shown.
class Abort : public std::exception {
public:
    const char *what() const noexcept override { return "abort"; }
};

// The user-facing text of the exception in flight (std::exception's what(), read as UTF-8).
QString messageOf(const std::exception_ptr &error);

// The application server's messages end with the database's own words in brackets
// ("No se pudo grabar: clave duplicada. (duplicate key value violates...)"): main holds the
// message without them, detail the words; a message without them is all main.
struct ErrorText {
    QString main;
    QString detail;
};
ErrorText splitDatabaseDetail(const QString &message);

// Shows error in an error box, a server error's database detail under "Mostrar detalles...";
// never throws.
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
