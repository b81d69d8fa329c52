/*
 * Moves text between a line edit and its field through three link callbacks: one loads the field's
 * text, one stores the edit's text, and one refreshes read-only mode. Key presses ask the link for
 * edit mode before the base class changes the text, while other user edits ask afterwards and are
 * undone on refusal. Changed text is only marked as modified; finishing the edit or losing focus
 * asks the link to write it.
 */
#include "framework/controls/DBEdit.h"

#include "framework/controls/ErrorGuard.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>

namespace fw {

namespace {
// Keys that change the text: they take a browsing record into edit before they act.
bool editsText(const QKeyEvent *event) {
    // Control characters, such as the "\b" of Backspace, are not printable and fall through to the
    // checks below. Copy and cursor keys match nothing, so they leave the record browsing.
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint())
        return true;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    for (auto key : {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
                     QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
                     QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
        if (event->matches(key))
            return true;
    return false;
}
} // namespace

DBEdit::DBEdit(QWidget *parent)
    : QLineEdit(parent)
    , link_(this) {
    link_.showValue = [this] { showField(); };
    link_.writeValue = [this] { writeField(); };
    link_.stateChanged = [this] { setReadOnly(link_.bound() && !link_.canModify()); };
    connect(this, &QLineEdit::textChanged, this, &DBEdit::onTextChanged);
    connect(this, &QLineEdit::textEdited, this, [this] {
        // Text changed without a key press (a paste from the context menu).
        if (link_.bound() && !link_.editing() && !startEditing())
            link_.reset();
    });
    connect(this, &QLineEdit::editingFinished, this, &DBEdit::commit);
}

void DBEdit::setDataSource(DataSource *source) {
    link_.setDataSource(source);
}

void DBEdit::setDataField(const QString &name) {
    link_.setFieldName(name);
}

void DBEdit::setPasswordChar(QChar c) {
    passwordChar_ = c;
    if (c.isNull()) {
        setEchoMode(QLineEdit::Normal);
        setStyleSheet(QString());
        return;
    }
    setEchoMode(QLineEdit::Password);
    // The style's own mask character differs per platform; the sheet sets ours and nothing else,
    // so colours still come from the palette.
    setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(c.unicode()));
}

void DBEdit::showField() {
    if (!link_.bound())
        return;
    const Field *f = link_.field();
    // setText emits textChanged before it returns; the flag keeps onTextChanged from marking the
    // loaded text as a pending change.
    showing_ = true;
    // The limit must be set before the text, or a shorter limit left by the previous field would
    // cut the new value.
    if (f && f->dataType() == FieldType::String && f->size() > 0)
        setMaxLength(f->size());
    else
        setMaxLength(32767);
    setText(f ? f->asString() : QString());
    showing_ = false;
    setReadOnly(!link_.canModify());
}

void DBEdit::writeField() {
    Field *f = link_.field();
    if (f)
        f->setAsString(text());
}

void DBEdit::commit() {
    guarded([this] { link_.updateRecord(); });
}

bool DBEdit::startEditing() {
    if (!link_.bound() || link_.editing())
        return true;
    // Stays false when edit() throws, so callers treat an error like a refusal.
    bool editing = false;
    guarded([&] { editing = link_.edit(); });
    return editing;
}

void DBEdit::onTextChanged() {
    if (!showing_ && link_.bound())
        link_.setModified();
}

void DBEdit::keyPressEvent(QKeyEvent *event) {
    if (link_.bound()) {
        switch (event->key()) {
        case Qt::Key_Escape:
            // Escape is consumed only while text is pending; otherwise it goes on to the base
            // class.
            if (link_.modified()) {
                link_.reset();
                event->accept();
                return;
            }
            break;
        default:
            if (editsText(event) && !startEditing()) {
                event->accept(); // refused: the record cannot be edited now
                return;
            }
            break;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void DBEdit::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    // Opening the context menu also takes the focus; committing then would write half-finished
    // text.
    if (event->reason() != Qt::PopupFocusReason)
        commit();
}

} // namespace fw
