#include "framework/forms/MessageBox.h"

#include <QApplication>
#include <QWidget>

namespace fw {

namespace {
MessageBoxes::Interceptor &interceptor() {
    static MessageBoxes::Interceptor current;
    return current;
}
} // namespace

MessageBoxes::Interceptor MessageBoxes::setInterceptor(Interceptor value) {
    return std::exchange(interceptor(), std::move(value));
}

bool MessageBoxes::intercepted() {
    return static_cast<bool>(interceptor());
}

int MessageBoxes::show(Kind kind, const QString &text) {
    if (const auto &hook = interceptor())
        return hook(kind, text);
    QWidget *parent = QApplication::activeWindow();
    const QString title = QApplication::applicationDisplayName();
    switch (kind) {
    case Kind::Information:
        return QMessageBox::information(parent, title, text);
    case Kind::Error:
        return QMessageBox::critical(parent, title, text);
    case Kind::Question:
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No);
    }
    return QMessageBox::NoButton;
}

void ShowMessage(const QString &text) {
    MessageBoxes::show(MessageBoxes::Kind::Information, text);
}

void ShowError(const QString &text) {
    MessageBoxes::show(MessageBoxes::Kind::Error, text);
}

bool AskQuestion(const QString &text) {
    return MessageBoxes::show(MessageBoxes::Kind::Question, text) == QMessageBox::Yes;
}

MessageRecorder::MessageRecorder(bool answerYes)
    : answerYes_(answerYes) {
    previous_ = MessageBoxes::setInterceptor([this](MessageBoxes::Kind kind, const QString &text) {
        messages_.push_back({kind, text});
        if (kind != MessageBoxes::Kind::Question)
            return static_cast<int>(QMessageBox::Ok);
        return static_cast<int>(answerYes_ ? QMessageBox::Yes : QMessageBox::No);
    });
}

MessageRecorder::~MessageRecorder() {
    MessageBoxes::setInterceptor(std::move(previous_));
}

QStringList MessageRecorder::texts() const {
    QStringList result;
    for (const auto &m : messages_)
        result << m.text;
    return result;
}

QString MessageRecorder::last() const {
    return messages_.empty() ? QString() : messages_.back().text;
}

} // namespace fw
