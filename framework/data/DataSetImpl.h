#pragma once
// Private to DataSet and Field: the record buffers and the machinery they share. Not for users of
// the framework.

#include "appserver/PacketRows.h"
#include "framework/data/DataSet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fw {

struct DataSet::Impl {
    explicit Impl(DataSet &owner)
        : q(owner) {}

    DataSet &q;

    std::vector<std::unique_ptr<Field>> fields; // creation order; owns the fields
    std::vector<Field *> order;                 // presentation order
    std::vector<Field *> dataFields;            // by Field::column_
    std::vector<Field *> calcFields;            // by Field::column_

    // The records' values, one per data field, kept compact: the packets as fetched, and the
    // records posted since (block 0). A value is built when it is read.
    struct RecordRef {
        std::uint32_t block = 0;
        std::uint32_t row = 0;
    };
    static constexpr std::uint32_t nullBlock = UINT32_MAX; // a record of nulls
    std::vector<appserver::PacketRows> blocks;
    // Where each record's values are. While inserting, the new record's slot holds nulls; the
    // values being typed live in editBuffer until the post.
    std::vector<RecordRef> records;
    // Calculated values per record, computed on first read; an empty list means not computed.
    // Allocated only when the dataset has calculated fields.
    std::vector<QVariantList> calcCache;
    int current = -1;
    bool fetchedAll = true; // the backend has no record left to fetch

    QVariantList editBuffer; // the active record while editing or inserting
    QVariantList editCalc;   // its calculated values

    // While OnCalcFields runs, the record it computes (data values) and where its results go.
    const QVariantList *calcData = nullptr;
    QVariantList *calcOut = nullptr;
    DataSetState outerState = DataSetState::Inactive; // the state CalcFields stands in for

    // The state apart from a calculation in progress.
    DataSetState baseState() const {
        return q.state_ == DataSetState::CalcFields ? outerState : q.state_;
    }
    bool editingRow(int row) const {
        const DataSetState s = baseState();
        return (s == DataSetState::Edit || s == DataSetState::Insert) && row == current;
    }

    bool hooksOn() const { return q.eventsEnabled_; }
    void run(const Event &hook) {
        if (hook && q.eventsEnabled_)
            hook(q);
    }
    void notify(DataEvent event, Field *field = nullptr) { emit q.dataEvent(event, field); }

    int rowCount() const { return static_cast<int>(records.size()); }

    // A stored record's value at a data column (null past its end), the cell as stored, and the
    // whole record; row must be a record.
    QVariant storedValue(int row, qsizetype column) const;
    appserver::PacketRows::Cell storedCell(int row, qsizetype column) const;
    QVariantList storedRecord(int row) const;
    // Stores values as row's record (a post).
    void storeRecord(int row, const QVariantList &values);
    // Drops every record and block; begins with an empty block for posted records.
    void resetRecords();
    // Appends rows as records after the others.
    void appendRecords(appserver::PacketRows rows);
    // Throws when a row of rows does not hold one value per data field; first counts the
    // records before them, for the message.
    void checkWidth(const appserver::PacketRows &rows, int first) const;
    bool hasCalc() const { return !calcFields.empty(); }
    QVariantList nulls(std::size_t count) const {
        QVariantList list;
        list.resize(static_cast<qsizetype>(count));
        return list;
    }

    // The data value Field::value() reads at column: of the record being calculated, the edit
    // buffer, or the current record; null when there is none.
    QVariant activeValue(qsizetype column) const;
    // The calculated values of that record, computing them when needed; null when none.
    const QVariantList *activeCalc();
    // Calculated values of a posted record, computed on first use.
    const QVariantList &calcFor(int row);
    // Runs OnCalcFields in CalcFields state over data, writing into out (reset to nulls first).
    void calculate(const QVariantList *data, QVariantList &out);

    // After a data field of the edit buffer changed: recalc, OnChange, notify.
    void fieldChanged(Field &field);

    void checkActive() const;
    void checkNotCalculating() const;

    // Makes row current with the given end flags; AfterScroll only when the row changed.
    void moveTo(int row, bool bof, bool eof);
    void beginInsert(bool atEnd);
    void eraseRow(int row);
    // Fetches packets until row is a fetched record or none is left; false when it is not.
    bool fetchThrough(int row);
    // Appends the backend's next packet (wanted: fetchMoreRecords); false when it gave no record.
    bool fetchPacket(int wanted);

    // The record that becomes current when row went away.
    int rowAfterRemoval(int row) const;
    // checkBrowseMode for a move: returns the row of a new record it cancelled (nobody typed
    // into it), -1 when none went. The rows below that one moved up by one.
    int leaveRecord();
};

} // namespace fw
