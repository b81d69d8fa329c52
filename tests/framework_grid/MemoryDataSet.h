#pragma once
// The grid tests' dataset: the shared in-memory dataset with n rows of COD (string 8), PAS
// (string 10), NUM (small integer) and the calculated LARGO (length of COD). Changes can be
// refused on demand.

#include "tests/support/MemoryDataSet.h"

#include <QString>
#include <QVariantList>
#include <vector>

namespace gridtest {

class MemoryDataSet : public fwtest::MemoryDataSet {
public:
    explicit MemoryDataSet(std::vector<QVariantList> served = {})
        : fwtest::MemoryDataSet(std::move(served)) {
        addField(QStringLiteral("COD"), fw::FieldType::String, 8).setDisplayLabel("Código");
        addField(QStringLiteral("PAS"), fw::FieldType::String, 10).setDisplayLabel("Clave");
        addField(QStringLiteral("NUM"), fw::FieldType::SmallInt);
        addField(QStringLiteral("LARGO"), fw::FieldType::SmallInt, 0, fw::FieldKind::Calculated);
        OnCalcFields = [](fw::DataSet &ds) {
            ds.fieldByName("LARGO").setValue(
                static_cast<int>(ds.fieldByName("COD").asString().size()));
        };
    }

    // Rows "R0".."R<n-1>", password "pw<i>", number i.
    static std::vector<QVariantList> numbered(int n) {
        std::vector<QVariantList> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({QStringLiteral("R%1").arg(i), QStringLiteral("pw%1").arg(i), i});
        return rows;
    }

    QString refuseWith; // non-empty: every change is refused with this message
    int changesApplied = 0;

protected:
    void applyChange(const Change &change) override {
        refuse = refuseWith.isEmpty() ? QString() : QStringLiteral("*");
        refusalMessage = refuseWith;
        fwtest::MemoryDataSet::applyChange(change);
        changesApplied = static_cast<int>(applied.size());
    }
};

} // namespace gridtest
