// Which events of the security parameter dataset run, in which order, for each operation, and
// which of them refresh the form. The log wraps the bound handlers, so it also shows that each
// event has one. A refresh shows itself on the minimum-length edit: the record never asks for a
// minimum length, so every refresh leaves that edit disabled, and the log enables it before each
// handler runs.

#include "tests/data/DataModuleFixture.h"

#include "framework/controls/DBEdit.h"
#include "framework/core/Application.h"

#include <QStringList>

namespace {

class EventLog {
public:
    void watch(fw::DataSet &ds, fw::Field &operation) {
        wrap(ds.OnNewRecord, "NewRecord");
        wrap(ds.AfterOpen, "AfterOpen");
        wrap(ds.AfterClose, "AfterClose");
        wrap(ds.AfterInsert, "AfterInsert", &operation);
        wrap(ds.AfterEdit, "AfterEdit");
        wrap(ds.AfterPost, "AfterPost");
        wrap(ds.AfterCancel, "AfterCancel");
        wrap(ds.AfterDelete, "AfterDelete");
        wrap(ds.AfterScroll, "AfterScroll");
    }
    void step(const QString &operation) { entries << (operation + ":"); }
    QString text() const { return entries.join(' '); }
    QStringList entries;

private:
    // shown: a field whose value the entry shows, as the handler sees it. "+refresh" marks a
    // handler that refreshed the form.
    void wrap(fw::DataSet::Event &hook, const QString &name, fw::Field *shown = nullptr) {
        hook = [this, inner = hook, name, shown](fw::DataSet &ds) {
            QString entry = name;
            if (shown != nullptr)
                entry += "(" + shown->asString() + ")";
            if (!inner)
                entry += "(unbound)";
            QWidget *sentinel = FrmGnPSegu != nullptr ? FrmGnPSegu->DBEdtLON_MINI : nullptr;
            if (sentinel != nullptr)
                sentinel->setEnabled(true);
            if (inner)
                inner(ds);
            if (sentinel != nullptr && !sentinel->isEnabled())
                entry += "+refresh";
            entries << entry;
        };
    }
};

} // namespace

TEST_F(DataModuleTest, EventsOfEachOperation) {
    fw::DataSet &record = *dm->QryGpPSegu;
    if (record.active())
        record.close();
    EventLog log;
    log.watch(record, *dm->QryGpPSeguACT_ESTA);

    log.step("open"); // an empty table: there is no record to scroll to
    record.open();
    log.step("append");
    record.append();
    log.step("post");
    record.post();
    log.step("edit");
    record.edit();
    log.step("cancel");
    record.cancel();
    log.step("append");
    record.append();
    log.step("cancel");
    record.cancel();
    log.step("append");
    record.append();
    dm->QryGpPSeguCOD_MODU->setValue(2);
    log.step("post");
    record.post();
    log.step("first");
    record.first();
    log.step("next");
    record.next();
    log.step("edit");
    record.edit();
    log.step("next"); // posts the edit, then moves (there is no row after the last)
    record.next();
    log.step("delete");
    record.deleteRecord();
    log.step("close");
    record.close();
    log.step("open");
    record.open();

    EXPECT_EQ(log.text().toStdString(),
              "open: AfterOpen+refresh"
              " append: NewRecord AfterInsert(A)+refresh AfterScroll+refresh"
              " post: AfterPost+refresh"
              " edit: AfterEdit"
              " cancel: AfterCancel+refresh"
              " append: NewRecord AfterInsert(A)+refresh AfterScroll+refresh"
              " cancel: AfterCancel+refresh AfterScroll+refresh"
              " append: NewRecord AfterInsert(A)+refresh AfterScroll+refresh"
              " post: AfterPost+refresh"
              " first: AfterScroll+refresh"
              " next: AfterScroll+refresh"
              " edit: AfterEdit"
              " next: AfterPost+refresh"
              " delete: AfterDelete+refresh AfterScroll+refresh"
              " close: AfterClose+refresh"
              " open: AfterOpen+refresh AfterScroll+refresh");
}

// The unload frees the data module while the form still exists: its datasets close silently.
TEST_F(DataModuleTest, FreeingTheDataModuleRunsNoEvents) {
    fw::DataSet &record = *dm->QryGpPSegu;
    openIfClosed(record);
    postRecord();
    openIfClosed(*dm->QryGnHicla);
    dm->QryGnHicla->append();
    EventLog log;
    log.watch(record, *dm->QryGpPSeguACT_ESTA);
    log.watch(*dm->QryGnHicla, *dm->QryGnHiclaACT_ESTA);
    record.edit();
    log.entries.clear();

    fw::Application::instance().release(DtmGnPSegu);
    DtmGnPSegu = nullptr;
    dm = nullptr;
    EXPECT_EQ(log.text(), "");
    EXPECT_NE(FrmGnPSegu, nullptr);
}
