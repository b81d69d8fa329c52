/*
 * Pairs each combo entry with a code at the same position and finds one from the other. Entries
 * and codes are replaced separately, by setItems and setCodigos, so the two lists can differ in
 * length; both lookups therefore accept only positions that exist in both. Painting reuses one
 * style option, first as an edit for the frame, then as a pick list for the label.
 */
#include "framework/controls/TZsCmbCodigo.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace fw {

namespace {
// Cuts spaces at the end only: "A1  " becomes "A1", while " A1" keeps its leading space.
QString withoutTrailingBlanks(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    text.truncate(end);
    return text;
}
} // namespace

TZsCmbCodigo::TZsCmbCodigo(QWidget *parent)
    : QComboBox(parent) {
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
}

QStringList TZsCmbCodigo::Items() const {
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << itemText(i);
    return items;
}

void TZsCmbCodigo::setItems(const QStringList &items) {
    // Clearing and refilling move the current index; blocking signals keeps listeners from seeing
    // those passing values, and from hearing of the final -1.
    const QSignalBlocker block(this);
    clear();
    QComboBox::addItems(items);
    setCurrentIndex(-1);
}

void TZsCmbCodigo::setCodigos(const QStringList &codigos) {
    codigos_ = codigos;
}

void TZsCmbCodigo::addItem(const QString &text, const QString &codigo) {
    // Codes stay parallel to the items even when earlier items came without one.
    while (codigos_.size() < count())
        codigos_ << QString();
    // With 3 entries and 1 code, the loop has added two empty codes, so the new entry and its code
    // both get index 3.
    QComboBox::addItem(text);
    codigos_ << codigo;
}

QString TZsCmbCodigo::codigoAt(int index) const {
    if (index < 0 || index >= codigos_.size() || index >= count())
        return {};
    return codigos_.at(index);
}

// Both sides are trimmed, so an empty or all-blank codigo finds the first entry whose own code is
// blank.
int TZsCmbCodigo::indexOfCodigo(const QString &codigo) const {
    const QString wanted = withoutTrailingBlanks(codigo);
    for (int i = 0; i < std::min<qsizetype>(codigos_.size(), count()); ++i)
        if (withoutTrailingBlanks(codigos_.at(i)) == wanted)
            return i;
    return -1;
}

void TZsCmbCodigo::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.editable = true; // the frame and field of an edit
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field
        = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Must come before the label, which would otherwise be painted over.
    painter.fillRect(field, palette().brush(QPalette::Base));
    option.editable = false; // the label is drawn only for a pick list
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace fw
