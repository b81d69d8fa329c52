#pragma once
// A dataset: an ordered set of records with typed fields, a current record, a state machine and
// events. The base class keeps its records in memory; SClientDataSet fetches them from an
// application server provider and applies each post and delete there at once.

#include "appserver/PacketRows.h"
#include "framework/data/Field.h"

#include <QObject>
#include <QVariantList>
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace fw {

enum class DataSetState { Inactive, Browse, Edit, Insert, CalcFields };

// What a data source tells its controls.
enum class DataEvent {
    FieldChange,   // one field of the active record changed (field given)
    RecordChange,  // the active record's values changed (cancel, post)
    DataSetChange, // records appeared or went away (open, close, insert, delete)
    DataSetScroll, // the current record moved
    UpdateState,   // the state changed
    UpdateRecord,  // controls must write their pending text into the fields now (before post)
};

enum LocateOption : unsigned { loCaseInsensitive = 1u, loPartialKey = 2u };

class DataSet : public QObject {
    Q_OBJECT
public:
    explicit DataSet(QObject *parent = nullptr);
    ~DataSet() override;

    // Fields. The dataset owns them. Presentation order is creation order unless moved.
    Field &addField(const QString &name, FieldType type, int size = 0,
                    FieldKind kind = FieldKind::Data);
    int fieldCount() const;
    Field &field(int index) const;                 // in presentation order
    Field *findField(const QString &name) const;   // case-insensitive; null when absent
    Field &fieldByName(const QString &name) const; // throws DataSetError when absent
    void removeAllFields();                        // only while closed

    DataSetState state() const { return state_; }
    bool active() const { return state_ != DataSetState::Inactive; }
    bool isEditing() const {
        return state_ == DataSetState::Edit || state_ == DataSetState::Insert;
    }

    // Opening fetches the records, makes the first current and runs AfterOpen, then AfterScroll
    // when there is a record. Closing drops the records (an edit or insert in progress is
    // dropped without AfterCancel) and runs AfterClose. When events are disabled (a data module
    // being destroyed), no after-event runs.
    void open();
    void close();
    void setActive(bool active) { active ? open() : close(); }

    // Navigation; each move leaves the record first (checkBrowseMode). When that cancels a new
    // record nobody typed into, moveBy counts from where it stood and setRecNo counts the rows as
    // they were shown with it, so the move lands on the row the user saw. AfterScroll runs only
    // when the current record changed; so does it after insert, append, the cancel of an insert
    // and delete, which always change the current record.
    void first();
    void prior();
    void next();
    void last();
    void moveBy(int distance);
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    int recordCount() const; // records fetched, plus the one being inserted

    // Fetching on demand: a backend may serve its records in packets. canFetchMore is true while
    // it has records not fetched yet; fetchMore appends its next packet after the fetched
    // records without moving (rowsFetched tells grids). Moving past the last fetched record,
    // last, setRecNo and locate fetch what they need themselves; post, cancel, delete and
    // calculated fields never fetch.
    bool canFetchMore() const;
    void fetchMore();
    // How many records a grid showing this dataset holds in sight (0 until one is laid out): a
    // backend may size its first packet to it.
    void setRowsShown(int rows) { rowsShown_ = std::max(rows, 0); }
    int rowsShown() const { return rowsShown_; }
    // Fetches until record row is held or none is left, without moving (a grid's scroll bar
    // dragged past the rows fetched); true when it is held.
    bool fetchThrough(int row);
    // How many records the open command gives at its source, as counted there by the dataset's
    // owner or through countAtSource (-1 until then; an open and a close forget it): a grid's
    // scroll range covers them before they are fetched.
    void setRecordTotal(qint64 records);
    qint64 recordTotal() const { return recordTotal_; }
    // Counts at the source the records the open command gives, without fetching them; -1 when
    // this dataset cannot. Throws as fetching does.
    virtual qint64 countAtSource() const { return -1; }
    bool isEmpty() const { return recordCount() == 0; }
    int recNo() const;      // 0-based index of the current record; -1 if none
    void setRecNo(int row); // moves to row (0-based)

    // Editing. insert: OnNewRecord, calculated fields, AfterInsert, AfterScroll; when
    // OnNewRecord throws the insertion is abandoned (back to browse, no record added). edit:
    // AfterEdit (a throwing AfterEdit leaves the record in edit); on an empty dataset it inserts.
    // post: UpdateRecord to controls, BeforePost, applyChange, store, browse, AfterPost; any
    // refusal leaves the state and the user's values. cancel: AfterCancel. deleteRecord:
    // BeforeDelete, applyChange, AfterDelete, AfterScroll; while inserting it cancels.
    void insert(); // new record before the current one
    void append(); // new record at the end
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    // Leaving the record: controls write their pending text, then an edit or an insert in
    // progress is posted, except a new record nobody typed into, which is cancelled.
    void checkBrowseMode();
    // Whether a field of the record being edited or inserted was written since the record was
    // prepared (OnNewRecord and AfterEdit, which write defaults and audit stamps, do not count).
    bool modified() const { return modified_; }
    // Cancels a new record nobody typed into, after the controls wrote their pending text; true
    // when it did. A control's text that the field refuses propagates its error.
    bool discardUntouchedInsert();
    // For a control answering UpdateRecord, a signal that cannot carry an error back: the field
    // refused the control's value. The post under way then stops with the first such error,
    // before BeforePost, and the record stays in edit or insert.
    void refuseUpdateRecord(std::exception_ptr error);

    // Moves to the first record whose field matches value; returns whether one was found (the
    // current record stays when none is). Options: loCaseInsensitive, loPartialKey (a text value
    // matches when it begins with value). The value is converted to the field's type first
    // (ConversionError when it cannot be); a null value finds the first null.
    bool locate(const QString &fieldName, const QVariant &value, unsigned options = 0);

    // Reading any record without moving, for grids: O(1), no copy of the record. row is 0-based
    // (null outside the records); the record being edited reads its edit buffer. Calculated
    // fields are computed for a record on its first read (calc state, then back) and cached until
    // the record is posted; while editing they are recomputed after every field change.
    QVariant valueAt(int row, const Field &field) const;

    // When false, no dataset hook (before-, after-, OnNewRecord, OnCalcFields) and no field
    // OnChange runs (a data module being destroyed closes its datasets this way). Field
    // validation still runs: it guards the data, it is no event. Signals to controls still go.
    void setEventsEnabled(bool enabled) { eventsEnabled_ = enabled; }
    bool eventsEnabled() const { return eventsEnabled_; }

    // Every dataset alive in the process, in creation order: the host asks through the shared
    // library whether the loaded module has records being edited before it unloads.
    static std::vector<DataSet *> liveDataSets();

    // Hooks. Errors thrown by before-hooks and OnNewRecord abort the operation.
    using Event = std::function<void(DataSet &)>;
    Event OnNewRecord, OnCalcFields, BeforePost, BeforeDelete;
    Event AfterOpen, AfterClose, AfterInsert, AfterEdit, AfterPost, AfterCancel, AfterDelete,
        AfterScroll;

signals:
    // To data sources (and through them to controls).
    void dataEvent(fw::DataEvent event, fw::Field *field);
    // To grid models: exact row changes, so large grids update without a reset.
    void rowsInserted(int row);
    void rowsRemoved(int row);
    void rowChanged(int row);
    // count records fetched on demand were appended from row first on.
    void rowsFetched(int first, int count);
    // setRecordTotal told another total.
    void recordTotalChanged();
    // Open, close, field order or field list changed: re-read everything, fields included (the
    // fields an SClientDataSet created at open are destroyed at close).
    void reset();

protected:
    // Backends: the base class serves an in-memory set (empty at open) and applies nothing.
    // Fetch fills the records (one QVariantList per record, one value per data field in field
    // creation order); it may create fields when the dataset has none.
    virtual std::vector<QVariantList> fetchRecords();
    // The next packet of records, after those fetched so far; called only while a fetch (at open
    // or since) left setFetchedAll(false). A backend that serves packets calls setFetchedAll
    // from both; opening assumes all records came in the first. wanted is how many records the
    // move under way still needs (it grows while a long move such as last goes on): a backend
    // may serve larger packets then.
    virtual std::vector<QVariantList> fetchMoreRecords(int wanted);
    // The same records kept compact, as the dataset holds them: a backend that reads many rows
    // overrides these instead, so that no value is built before it is read. By default, those
    // of fetchRecords and fetchMoreRecords.
    virtual appserver::PacketRows fetchRows();
    virtual appserver::PacketRows fetchMoreRows(int wanted);
    void setFetchedAll(bool all);
    // Called by post and deleteRecord before the record buffer changes; throws to refuse.
    struct Change {
        enum class Kind { Insert, Modify, Delete } kind;
        const QVariantList *oldValues; // null for Insert
        const QVariantList *newValues; // null for Delete
    };
    virtual void applyChange(const Change &change);
    // Called by close once the records are gone and the state is Inactive, before the
    // notifications and AfterClose (a subclass drops the fields it created at open).
    virtual void closeCursor() {}
    // Data fields in record-buffer order (creation order), as fetchRecords and Change hold them.
    int dataFieldCount() const;
    Field &dataField(int column) const;

private:
    friend class Field;
    struct Impl;
    std::unique_ptr<Impl> d;
    DataSetState state_ = DataSetState::Inactive;
    bool bof_ = true;
    bool eof_ = true;
    bool eventsEnabled_ = true;
    bool modified_ = false;
    int rowsShown_ = 0;
    qint64 recordTotal_ = -1;
    std::exception_ptr updateRefusal_;
    // Controls write their pending text (UpdateRecord); the first refusal propagates.
    void writeControls();
};

class DataSetError : public std::runtime_error {
public:
    explicit DataSetError(const QString &message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Text that cannot become a value of the field's type. The lookup dialog's search undoes the
// keystroke on this error and on no other.
class ConversionError : public DataSetError {
public:
    using DataSetError::DataSetError;
};

} // namespace fw
