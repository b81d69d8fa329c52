// Which events of the security parameter dataset run, in which order, for each operation. Every
// after-event but after-edit is bound to a handler that refreshes the form; after-edit writes the
// stamp. The log wraps the bound handlers, so it also shows that each event has one.

#include "tests/data/DataModuleFixture.h"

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
    // operation: a field whose value the entry shows, as the handler sees it.
    void wrap(fw::DataSet::Event &hook, const QString &name, fw::Field *shown = nullptr) {
        hook = [this, inner = hook, name, shown](fw::DataSet &ds) {
            QString entry = name;
            if (shown != nullptr)
                entry += "(" + shown->asString() + ")";
            if (!inner)
                entry += "(unbound)";
            entries << entry;
            if (inner)
                inner(ds);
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

    EXPECT_EQ(log.text().toStdString(), "open: AfterOpen"
                                        " append: NewRecord AfterInsert(A) AfterScroll"
                                        " post: AfterPost"
                                        " edit: AfterEdit"
                                        " cancel: AfterCancel"
                                        " append: NewRecord AfterInsert(A) AfterScroll"
                                        " cancel: AfterCancel AfterScroll"
                                        " append: NewRecord AfterInsert(A) AfterScroll"
                                        " post: AfterPost"
                                        " first: AfterScroll"
                                        " next: AfterScroll"
                                        " edit: AfterEdit"
                                        " next: AfterPost"
                                        " delete: AfterDelete AfterScroll"
                                        " close: AfterClose"
                                        " open: AfterOpen AfterScroll");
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
