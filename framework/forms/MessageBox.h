#pragma once
// The framework's message boxes: modal QMessageBox in normal use, their buttons in Spanish
// whatever language Qt's own texts are in ("Aceptar", "Sí", "No"). A text may carry a detail
// (a database's own message) that stays out of the main text, under "Mostrar detalles...".
// A process-wide interceptor (installed by tests, or by a host that shows messages its own way)
// receives every box instead and gives the answer, so nothing blocks.

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

namespace fw {

class MessageBoxes {
public:
    enum class Kind { Information, Error, Question };

    // Receives the kind, text and detail (often empty) of a box and returns the button pressed,
    // as a QMessageBox::StandardButton (Ok for information and errors, Yes or No for questions).
    using Interceptor = std::function<int(Kind, const QString &text, const QString &detail)>;

    // Installs interceptor for every later box; an empty one restores modal boxes. Returns the
    // previous interceptor.
    static Interceptor setInterceptor(Interceptor interceptor);
    static bool intercepted();

    // Shows a box and returns the button pressed.
    static int show(Kind kind, const QString &text, const QString &detail = {});

    // The Spanish text of a standard button ("Aceptar", "Sí", "No", "Cancelar"...).
    static QString buttonText(QMessageBox::StandardButton button);
    // Gives the standard buttons of box their Spanish texts, and its details button too.
    static void translateButtons(QMessageBox &box);
};

// An information box with an OK button.
void ShowMessage(const QString &text);
// An error box with an OK button; detail, when given, under "Mostrar detalles...".
void ShowError(const QString &text, const QString &detail = {});
// A Yes/No question; true when the user answered Yes. No is the default button.
bool AskQuestion(const QString &text, const QString &detail = {});

// Installs an interceptor for its lifetime that records every box and answers questions with
// answerYes; the previous interceptor comes back on destruction. For tests.
class MessageRecorder {
public:
    struct Message {
        MessageBoxes::Kind kind;
        QString text;
        QString detail;
    };
    explicit MessageRecorder(bool answerYes = true);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    void setAnswer(bool yes) { answerYes_ = yes; }
    const std::vector<Message> &messages() const { return messages_; }
    QStringList texts() const; // every recorded text, in order
    QString last() const;      // text of the last box; empty when none
    void clear() { messages_.clear(); }

private:
    bool answerYes_;
    std::vector<Message> messages_;
    MessageBoxes::Interceptor previous_;
};

} // namespace fw
