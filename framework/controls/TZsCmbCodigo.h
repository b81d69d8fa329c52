#pragma once
// A pick-list combo box with a list of codes parallel to its items: item i stands for code
// Codigos[i]. No typing.

#include <QComboBox>
#include <QStringList>

namespace fw {

class TZsCmbCodigo : public QComboBox {
    Q_OBJECT
public:
    explicit TZsCmbCodigo(QWidget *parent = nullptr);

    QStringList Items() const;
    void setItems(const QStringList &items); // replaces the entries; no entry is selected
    const QStringList &Codigos() const { return codigos_; }
    void setCodigos(const QStringList &codigos);
    // Adds one entry with its code.
    void addItem(const QString &text, const QString &codigo);

    int ItemIndex() const { return currentIndex(); }
    void setItemIndex(int index) { setCurrentIndex(index); } // -1 selects none

    // The code of the entry at ItemIndex; empty when none is selected or it has no code.
    QString Codigo() const { return codigoAt(currentIndex()); }
    QString codigoAt(int index) const;
    // Position of the first entry whose code is codigo (trailing blanks ignored); -1 if none.
    int indexOfCodigo(const QString &codigo) const;

protected:
    // Painted like an edit (text on the Base colour, an arrow button at the right), so that the
    // colour rules look the same on combos and edits.
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList codigos_;
};

} // namespace fw
