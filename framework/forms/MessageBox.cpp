/*
 * Shows modal boxes with Spanish button texts, or hands each one to a replaceable function that
 * answers in the user's place. ShowMessage, ShowError and AskQuestion all go through
 * MessageBoxes::show, which looks at the interceptor first and builds a QMessageBox only when
 * there is none. The interceptor is one static shared by the process. MessageRecorder swaps its
 * own in on construction and puts the former one back on destruction, so nested recorders must end
 * in the reverse order of their creation.
 */
#include "framework/forms/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTextEdit>
#include <QWidget>

namespace fw {

namespace {
// Returned by reference so that setInterceptor can exchange it in place. It starts as an empty
// function, which show and intercepted read as false.
MessageBoxes::Interceptor &interceptor() {
    static MessageBoxes::Interceptor current;
    return current;
}

const QString kShowDetails = QStringLiteral("Mostrar detalles...");
const QString kHideDetails = QStringLiteral("Ocultar detalles...");

// QMessageBox's details button is none of the standard ones: it is the one in the action role.
QAbstractButton *detailsButton(QMessageBox &box) {
    for (QAbstractButton *button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            return button;
    // Reached when the box has no detailed text, so translateButtons has to test for null.
    return nullptr;
}
} // namespace

MessageBoxes::Interceptor MessageBoxes::setInterceptor(Interceptor value) {
    return std::exchange(interceptor(), std::move(value));
}

bool MessageBoxes::intercepted() {
    return static_cast<bool>(interceptor());
}

QString MessageBoxes::buttonText(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok:
        return QStringLiteral("Aceptar");
    case QMessageBox::Yes:
        return QStringLiteral("Sí");
    case QMessageBox::No:
        return QStringLiteral("No");
    case QMessageBox::Cancel:
        return QStringLiteral("Cancelar");
    case QMessageBox::Close:
        return QStringLiteral("Cerrar");
    case QMessageBox::Save:
        return QStringLiteral("Grabar");
    case QMessageBox::Discard:
        return QStringLiteral("Descartar");
    case QMessageBox::Retry:
        return QStringLiteral("Reintentar");
    case QMessageBox::Ignore:
        return QStringLiteral("Ignorar");
    case QMessageBox::Abort:
        return QStringLiteral("Abortar");
    case QMessageBox::Help:
        return QStringLiteral("Ayuda");
    // An empty text tells translateButtons to leave the button as Qt named it. The details button
    // also ends here, since QMessageBox reports it as NoButton.
    default:
        return {};
    }
}

void MessageBoxes::translateButtons(QMessageBox &box) {
    for (QAbstractButton *button : box.buttons()) {
        const QString text = buttonText(box.standardButton(button));
        if (!text.isEmpty())
            button->setText(text);
    }
    if (QAbstractButton *details = detailsButton(box)) {
        details->setText(kShowDetails);
        // The box relabels the button on each click in Qt's language; queued, this comes after
        // it and names what the next click does.
        QObject::connect(
            details, &QAbstractButton::clicked, &box,
            [&box, details] {
                // The details text sits in a QTextEdit inside the box, so its visibility tells
                // whether the details are open now. With box as the context object, a call still
                // queued when the box is destroyed is dropped and never uses the captured
                // reference.
                const auto *shown = box.findChild<QTextEdit *>();
                details->setText(shown != nullptr && shown->isVisible() ? kHideDetails
                                                                        : kShowDetails);
            },
            Qt::QueuedConnection);
    }
}

int MessageBoxes::show(Kind kind, const QString &text, const QString &detail) {
    if (const auto &hook = interceptor())
        return hook(kind, text, detail);
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(text);
    switch (kind) {
    case Kind::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Question:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
    }
    // The details button exists only once a detailed text is set, so this must come before
    // translateButtons.
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    translateButtons(box);
    box.exec();
    // clickedButton can be null, which standardButton turns into NoButton.
    const auto answer = box.standardButton(box.clickedButton());
    // Closing a question's box with Esc or the title bar answers No.
    if (answer == QMessageBox::NoButton)
        return kind == Kind::Question ? QMessageBox::No : QMessageBox::Ok;
    return answer;
}

void ShowMessage(const QString &text) {
    MessageBoxes::show(MessageBoxes::Kind::Information, text);
}

void ShowError(const QString &text, const QString &detail) {
    MessageBoxes::show(MessageBoxes::Kind::Error, text, detail);
}

bool AskQuestion(const QString &text, const QString &detail) {
    // Any answer other than Yes, from the box or from an interceptor, counts as a refusal.
    return MessageBoxes::show(MessageBoxes::Kind::Question, text, detail) == QMessageBox::Yes;
}

MessageRecorder::MessageRecorder(bool answerYes)
    : answerYes_(answerYes) {
    // The function captures this and reads answerYes_ at each call, so setAnswer also changes the
    // answer to later questions.
    previous_ = MessageBoxes::setInterceptor(
        [this](MessageBoxes::Kind kind, const QString &text, const QString &detail) {
            messages_.push_back({kind, text, detail});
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
    // back() on an empty vector is undefined, hence the test.
    return messages_.empty() ? QString() : messages_.back().text;
}

} // namespace fw
