#pragma once
// A dataset of a few rows in memory, a data source on it and a window to put controls in. The
// dataset can be told to refuse every change the way a server would.

#include "framework/core/Flag.h"
#include "framework/data/DataSet.h"
#include "framework/data/DataSource.h"
#include "framework/forms/MessageBox.h"
#include "tests/support/QtPrinting.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace fwtest {

class MemoryDataSet : public fw::DataSet {
public:
    explicit MemoryDataSet(QObject *parent = nullptr)
        : fw::DataSet(parent) {}
    std::vector<QVariantList> rows;
    QString refusal; // when set, every post and delete is refused with this message
    int appliedChanges = 0;

protected:
    std::vector<QVariantList> fetchRecords() override { return rows; }
    void applyChange(const Change &) override {
        if (!refusal.isEmpty())
            throw fw::DataSetError(refusal);
        ++appliedChanges;
    }
};

// Fields: FLAG (1 char), TEXT (10 chars), CODE (1 char), NUM (small integer).
class ControlsTest : public ::testing::Test {
protected:
    ControlsTest() {
        data->addField(QStringLiteral("FLAG"), fw::FieldType::String, 1);
        data->addField(QStringLiteral("TEXT"), fw::FieldType::String, 10);
        data->addField(QStringLiteral("CODE"), fw::FieldType::String, 1);
        data->addField(QStringLiteral("NUM"), fw::FieldType::SmallInt);
        source->setDataSet(data.get());
        window->resize(400, 300);
    }

    // Opens the dataset on rows of {FLAG, TEXT, CODE, NUM}.
    void open(std::vector<QVariantList> rows) {
        data->rows = std::move(rows);
        data->open();
    }
    fw::Field &field(const char *name) { return data->fieldByName(QLatin1String(name)); }

    template<class T> T *add(T *control) {
        control->setParent(window.get());
        control->setGeometry(10, 10, 300, 60);
        control->show();
        return control;
    }

    fw::MessageRecorder messages;
    std::unique_ptr<MemoryDataSet> data = std::make_unique<MemoryDataSet>();
    std::unique_ptr<fw::DataSource> source = std::make_unique<fw::DataSource>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

inline QVariant null() {
    return QVariant();
}

// Clicks a check box or radio button on its indicator, where a user clicks whatever the text.
inline void clickIndicator(QAbstractButton *button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

} // namespace fwtest
