#pragma once
// A dataset over rows held by the test: open serves them, and every change the dataset applies is
// logged and may be refused, as a server would.

#include "framework/data/DataSet.h"

#include <QDebug>
#include <QStringList>
#include <ostream>
#include <stdexcept>

// Readable values in failure messages.
inline void PrintTo(const QVariant &value, std::ostream *os) {
    QString text;
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}

namespace fwtest {

class MemoryDataSet : public fw::DataSet {
public:
    using fw::DataSet::DataSet;
    using Change = fw::DataSet::Change;

    std::vector<QVariantList> rows; // served by the next open
    QStringList applied;            // "Insert", "Modify", "Delete", in order
    QString refuse;                 // the change kind to refuse with refusalMessage
    QString refusalMessage = QStringLiteral("El servidor rechazó el cambio");
    std::function<void(const Change &)> onApply; // sees every change before it is decided

protected:
    std::vector<QVariantList> fetchRecords() override { return rows; }
    void applyChange(const Change &change) override {
        const QString kind = change.kind == Change::Kind::Insert   ? QStringLiteral("Insert")
                             : change.kind == Change::Kind::Modify ? QStringLiteral("Modify")
                                                                   : QStringLiteral("Delete");
        if (onApply)
            onApply(change);
        if (kind == refuse)
            throw std::runtime_error(refusalMessage.toStdString());
        applied << kind;
    }
};

} // namespace fwtest
