#pragma once
// A dataset over rows held by the test: each open serves them, and every change the dataset
// applies is logged and may be refused, as a server would.

#include "framework/data/DataSet.h"
#include "tests/support/QtPrinting.h"

#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace fwtest {

class MemoryDataSet : public fw::DataSet {
public:
    using Change = fw::DataSet::Change;

    explicit MemoryDataSet(std::vector<QVariantList> served = {})
        : rows(std::move(served)) {}

    std::vector<QVariantList> rows; // served by each open
    QStringList applied;            // "Insert", "Modify", "Delete": each change accepted, in order
    QString refuse;                 // the change kind to refuse, or "*" for every change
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
        if (kind == refuse || refuse == u"*")
            throw fw::DataSetError(refusalMessage);
        applied << kind;
    }
};

} // namespace fwtest
