#include "framework/data/DataSet.h"

#include "framework/data/DataSetImpl.h"
#include "framework/data/Messages.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace fw {

// ---- Impl -------------------------------------------------------------------------------------

QVariant DataSet::Impl::activeValue(qsizetype column) const {
    switch (q.state_) {
    case DataSetState::CalcFields:
        return calcData ? calcData->value(column) : QVariant();
    case DataSetState::Edit:
    case DataSetState::Insert:
        return editBuffer.value(column);
    case DataSetState::Browse:
        return current >= 0 ? storedValue(current, column) : QVariant();
    case DataSetState::Inactive:
        break;
    }
    return {};
}

appserver::PacketRows::Cell DataSet::Impl::storedCell(int row, qsizetype column) const {
    const RecordRef ref = records[static_cast<std::size_t>(row)];
    if (ref.block == nullBlock)
        return {};
    return blocks[ref.block].cell(ref.row, column);
}

QVariant DataSet::Impl::storedValue(int row, qsizetype column) const {
    const RecordRef ref = records[static_cast<std::size_t>(row)];
    if (ref.block == nullBlock)
        return {};
    return blocks[ref.block].value(ref.row, column);
}

QVariantList DataSet::Impl::storedRecord(int row) const {
    const RecordRef ref = records[static_cast<std::size_t>(row)];
    if (ref.block == nullBlock)
        return nulls(dataFields.size());
    return blocks[ref.block].row(ref.row);
}

void DataSet::Impl::storeRecord(int row, const QVariantList &values) {
    appserver::PacketRows &posted = blocks.front();
    posted.append(values);
    records[static_cast<std::size_t>(row)]
        = RecordRef{0, static_cast<std::uint32_t>(posted.size() - 1)};
}

void DataSet::Impl::resetRecords() {
    std::vector<RecordRef>().swap(records);
    blocks.clear();
    blocks.emplace_back();
}

void DataSet::Impl::checkWidth(const appserver::PacketRows &rows, int first) const {
    const auto width = static_cast<qsizetype>(dataFields.size());
    if (rows.width() == width || rows.isEmpty())
        return;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.valueCount(i) != width)
            throw DataSetError(msg::recordWidth(first + static_cast<int>(i),
                                                static_cast<int>(rows.valueCount(i)),
                                                static_cast<int>(width)));
    }
}

void DataSet::Impl::appendRecords(appserver::PacketRows rows) {
    if (rows.isEmpty())
        return;
    const auto block = static_cast<std::uint32_t>(blocks.size());
    // Grown as a list grows: a long read appends packet after packet.
    const std::size_t needed = records.size() + static_cast<std::size_t>(rows.size());
    if (needed > records.capacity())
        records.reserve(std::max(needed, 2 * records.capacity()));
    for (qsizetype i = 0; i < rows.size(); ++i)
        records.push_back(RecordRef{block, static_cast<std::uint32_t>(i)});
    blocks.push_back(std::move(rows));
}

const QVariantList *DataSet::Impl::activeCalc() {
    switch (q.state_) {
    case DataSetState::CalcFields:
        return calcOut;
    case DataSetState::Edit:
    case DataSetState::Insert:
        return &editCalc;
    case DataSetState::Browse:
        return current >= 0 && hasCalc() ? &calcFor(current) : nullptr;
    case DataSetState::Inactive:
        break;
    }
    return nullptr;
}

const QVariantList &DataSet::Impl::calcFor(int row) {
    QVariantList &slot = calcCache[static_cast<std::size_t>(row)];
    if (slot.isEmpty()) {
        QVariantList values;
        const QVariantList data = storedRecord(row);
        calculate(&data, values);
        slot = std::move(values);
    }
    return slot;
}

void DataSet::Impl::calculate(const QVariantList *data, QVariantList &out) {
    out = nulls(calcFields.size());
    if (!q.OnCalcFields || !hooksOn())
        return;
    // Calculations nest (a handler may read another row of the same dataset): save and restore
    // the whole redirection, also when the handler throws.
    struct Scope {
        Impl &d;
        DataSetState state, outer;
        const QVariantList *data;
        QVariantList *out;
        ~Scope() {
            d.q.state_ = state;
            d.outerState = outer;
            d.calcData = data;
            d.calcOut = out;
        }
    } scope{*this, q.state_, outerState, calcData, calcOut};
    outerState = baseState();
    q.state_ = DataSetState::CalcFields;
    calcData = data;
    calcOut = &out;
    q.OnCalcFields(q);
}

void DataSet::Impl::fieldChanged(Field &field) {
    // The value is stored: whatever fails after this point, controls must still hear of it.
    std::exception_ptr error;
    try {
        if (hasCalc()) {
            QVariantList values;
            calculate(&editBuffer, values);
            editCalc = std::move(values);
        }
        if (field.OnChange && hooksOn())
            field.OnChange(field);
    } catch (...) {
        error = std::current_exception();
    }
    notify(DataEvent::FieldChange, &field);
    emit q.rowChanged(current);
    if (error)
        std::rethrow_exception(error);
}

void DataSet::Impl::checkActive() const {
    if (q.state_ == DataSetState::Inactive)
        throw DataSetError(msg::closedDataSet());
}

void DataSet::Impl::checkNotCalculating() const {
    if (q.state_ == DataSetState::CalcFields)
        throw DataSetError(msg::calculating());
}

void DataSet::Impl::moveTo(int row, bool bof, bool eof) {
    const bool moved = row != current;
    current = row;
    q.bof_ = bof;
    q.eof_ = eof;
    if (moved) {
        notify(DataEvent::DataSetScroll);
        run(q.AfterScroll);
    }
}

void DataSet::Impl::eraseRow(int row) {
    records.erase(records.begin() + row);
    if (hasCalc())
        calcCache.erase(calcCache.begin() + row);
}

int DataSet::Impl::rowAfterRemoval(int row) const {
    const int n = rowCount();
    return n == 0 ? -1 : std::min(row, n - 1);
}

int DataSet::Impl::leaveRecord() {
    const int newRow = q.state_ == DataSetState::Insert ? current : -1;
    const int rowsBefore = rowCount();
    q.checkBrowseMode();
    return newRow >= 0 && rowCount() < rowsBefore ? newRow : -1;
}

bool DataSet::Impl::fetchPacket(int wanted) {
    if (fetchedAll)
        return false;
    appserver::PacketRows more;
    try {
        more = q.fetchMoreRows(wanted);
        checkWidth(more, rowCount());
    } catch (...) {
        // Told once: a grid that asks again as it scrolls must not repeat the error each time.
        // A refresh reads again from the first packet.
        fetchedAll = true;
        throw;
    }
    if (more.isEmpty())
        return false;
    const int first = rowCount();
    const auto count = static_cast<int>(more.size());
    appendRecords(std::move(more));
    if (hasCalc())
        calcCache.resize(records.size());
    emit q.rowsFetched(first, count);
    return true;
}

bool DataSet::Impl::fetchThrough(int row) {
    // A long walk (last, a locate that finds nothing soon) asks for ever larger packets.
    int growing = 1;
    while (row >= rowCount()) {
        if (fetchedAll)
            return false;
        // A packet of only records already held (the dataset's own inserts) gives none.
        fetchPacket(std::max(static_cast<int>(std::min<long long>(row - rowCount() + 1LL, INT_MAX)),
                             growing));
        growing = growing < INT_MAX / 2 ? growing * 2 : INT_MAX;
    }
    return true;
}

void DataSet::Impl::beginInsert(bool atEnd) {
    checkActive();
    checkNotCalculating();
    q.checkBrowseMode();

    const int previous = current;
    const bool previousBof = q.bof_, previousEof = q.eof_;
    const int row = atEnd ? rowCount() : std::max(current, 0);
    records.insert(records.begin() + row, RecordRef{nullBlock, 0});
    if (hasCalc())
        calcCache.insert(calcCache.begin() + row, QVariantList());
    editBuffer = nulls(dataFields.size());
    editCalc = nulls(calcFields.size());
    current = row;
    q.state_ = DataSetState::Insert;
    q.bof_ = q.eof_ = false;
    emit q.rowsInserted(row);
    notify(DataEvent::UpdateState);

    try {
        run(q.OnNewRecord);
        if (hasCalc()) {
            QVariantList values;
            calculate(&editBuffer, values);
            editCalc = std::move(values);
        }
        q.modified_ = false; // the defaults are not the user's typing
    } catch (...) {
        // The new record could not be prepared: the insertion is abandoned as if it never began.
        editBuffer.clear();
        editCalc.clear();
        eraseRow(row);
        current = previous;
        q.bof_ = previousBof;
        q.eof_ = previousEof;
        q.state_ = DataSetState::Browse;
        emit q.rowsRemoved(row);
        notify(DataEvent::UpdateState);
        throw;
    }
    notify(DataEvent::DataSetChange);
    run(q.AfterInsert);
    run(q.AfterScroll);
}

// ---- DataSet: fields ----------------------------------------------------------------------------

namespace {
std::vector<DataSet *> &registry() {
    // Never destroyed: a dataset destroyed during the process's exit still finds it.
    static auto *live = new std::vector<DataSet *>;
    return *live;
}
} // namespace

DataSet::DataSet(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(*this)) {
    registry().push_back(this);
}

DataSet::~DataSet() {
    auto &live = registry();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

std::vector<DataSet *> DataSet::liveDataSets() {
    return registry();
}

Field &DataSet::addField(const QString &name, FieldType type, int size, FieldKind kind) {
    if (active())
        throw DataSetError(msg::openDataSet());
    if (findField(name))
        throw DataSetError(msg::duplicateField(name));
    auto owned = std::make_unique<Field>(*this, name, type, size, kind);
    Field &field = *owned;
    auto &buffers = kind == FieldKind::Data ? d->dataFields : d->calcFields;
    field.column_ = static_cast<int>(buffers.size());
    buffers.push_back(&field);
    d->order.push_back(&field);
    d->fields.push_back(std::move(owned));
    return field;
}

int DataSet::fieldCount() const {
    return static_cast<int>(d->order.size());
}

Field &DataSet::field(int index) const {
    if (index < 0 || index >= fieldCount())
        throw DataSetError(msg::fieldNotFound(QString::number(index)));
    return *d->order[static_cast<std::size_t>(index)];
}

Field *DataSet::findField(const QString &name) const {
    for (const auto &field : d->fields)
        if (field->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    return nullptr;
}

Field &DataSet::fieldByName(const QString &name) const {
    if (Field *field = findField(name))
        return *field;
    throw DataSetError(msg::fieldNotFound(name));
}

void DataSet::removeAllFields() {
    if (active())
        throw DataSetError(msg::openDataSet());
    if (d->fields.empty())
        return;
    d->order.clear();
    d->dataFields.clear();
    d->calcFields.clear();
    d->fields.clear();
    emit reset();
}

int DataSet::dataFieldCount() const {
    return static_cast<int>(d->dataFields.size());
}

Field &DataSet::dataField(int column) const {
    return *d->dataFields.at(static_cast<std::size_t>(column));
}

// ---- DataSet: opening and closing ---------------------------------------------------------------

void DataSet::open() {
    if (active())
        return;
    recordTotal_ = -1;
    d->fetchedAll = true;
    appserver::PacketRows rows = fetchRows();
    try {
        d->checkWidth(rows, 0);
    } catch (...) {
        closeCursor();
        throw;
    }
    d->resetRecords();
    d->appendRecords(std::move(rows));
    d->calcCache.clear();
    if (d->hasCalc())
        d->calcCache.resize(d->records.size());
    const int n = d->rowCount();
    d->current = n > 0 ? 0 : -1;
    state_ = DataSetState::Browse;
    bof_ = true;
    eof_ = n == 0;
    emit reset();
    d->notify(DataEvent::UpdateState);
    d->notify(DataEvent::DataSetChange);
    d->run(AfterOpen);
    if (!isEmpty())
        d->run(AfterScroll);
}

void DataSet::close() {
    if (!active())
        return;
    d->checkNotCalculating();
    // A pending edit or insert is dropped without events, as the records are.
    d->editBuffer.clear();
    d->editCalc.clear();
    d->resetRecords();
    std::vector<QVariantList>().swap(d->calcCache);
    d->current = -1;
    state_ = DataSetState::Inactive;
    bof_ = eof_ = true;
    recordTotal_ = -1;
    closeCursor();
    emit reset();
    d->notify(DataEvent::UpdateState);
    d->notify(DataEvent::DataSetChange);
    d->run(AfterClose);
}

// ---- DataSet: navigation ------------------------------------------------------------------------

int DataSet::recordCount() const {
    return active() ? d->rowCount() : 0;
}

bool DataSet::canFetchMore() const {
    return active() && !d->fetchedAll;
}

void DataSet::fetchMore() {
    d->checkActive();
    d->checkNotCalculating();
    d->fetchPacket(1);
}

bool DataSet::fetchThrough(int row) {
    d->checkActive();
    d->checkNotCalculating();
    return d->fetchThrough(row);
}

void DataSet::setRecordTotal(qint64 records) {
    records = std::max<qint64>(records, -1);
    if (records == recordTotal_)
        return;
    recordTotal_ = records;
    emit recordTotalChanged();
}

int DataSet::recNo() const {
    return active() ? d->current : -1;
}

void DataSet::first() {
    d->checkActive();
    d->checkNotCalculating();
    checkBrowseMode();
    const int n = d->rowCount();
    d->moveTo(n > 0 ? 0 : -1, true, n == 0);
}

void DataSet::last() {
    d->checkActive();
    d->checkNotCalculating();
    checkBrowseMode();
    d->fetchThrough(INT_MAX);
    const int n = d->rowCount();
    d->moveTo(n - 1, n == 0, true);
}

void DataSet::next() {
    moveBy(1);
}

void DataSet::prior() {
    moveBy(-1);
}

void DataSet::moveBy(int distance) {
    d->checkActive();
    d->checkNotCalculating();
    // Counted from the new record being left: when it goes, the move is counted from where it
    // stood among the rows, so Next lands on the row shown below it.
    int from = d->current;
    const int dropped = d->leaveRecord();
    if (distance == 0)
        return;
    if (dropped >= 0)
        from = dropped;
    // Running into either end stops there and raises that end's flag.
    long long target = static_cast<long long>(from) + distance;
    if (dropped >= 0 && target > dropped)
        --target;
    if (distance > 0)
        d->fetchThrough(static_cast<int>(std::min<long long>(target, INT_MAX)));
    const int n = d->rowCount();
    if (n == 0) {
        d->moveTo(-1, true, true);
        return;
    }
    bool bof = false, eof = false;
    if (target >= n) {
        target = n - 1;
        eof = true;
    }
    if (target < 0) {
        target = 0;
        bof = true;
    }
    d->moveTo(static_cast<int>(target), bof, eof);
}

void DataSet::setRecNo(int row) {
    d->checkActive();
    d->checkNotCalculating();
    if (row < 0 || !d->fetchThrough(row))
        throw DataSetError(msg::rowOutOfRange(row));
    // row counts the rows as shown, the new record among them: when that record goes, the rows
    // below it move up by one.
    const int dropped = d->leaveRecord();
    if (dropped >= 0 && row == dropped)
        row = d->current;
    else if (dropped >= 0 && row > dropped)
        --row;
    if (row < 0 || row >= d->rowCount())
        throw DataSetError(msg::rowOutOfRange(row));
    d->moveTo(row, false, false);
}

// ---- DataSet: editing ---------------------------------------------------------------------------

void DataSet::insert() {
    d->beginInsert(false);
}

void DataSet::append() {
    d->beginInsert(true);
}

void DataSet::edit() {
    d->checkActive();
    if (isEditing())
        return;
    d->checkNotCalculating();
    if (d->records.empty()) {
        insert(); // nothing to edit: an edit starts a new record, as insert would
        return;
    }
    d->editCalc = d->hasCalc() ? d->calcFor(d->current) : QVariantList();
    d->editBuffer = d->storedRecord(d->current);
    state_ = DataSetState::Edit;
    modified_ = false;
    d->notify(DataEvent::UpdateState);
    // A failing AfterEdit leaves the record in edit with whatever the handler wrote.
    d->run(AfterEdit);
    modified_ = false; // the audit stamp is not the user's typing
}

void DataSet::post() {
    d->checkActive();
    d->checkNotCalculating();
    if (!isEditing())
        return;
    // The order matters. Controls first write back the text the user is still typing (a
    // validation may refuse it), then BeforePost may veto, and only then is the change sent to
    // the backend. The record buffer changes and the state returns to browse only once the
    // backend has accepted, so a refusal at any step leaves the record in edit or insert with
    // every value the user entered. Controls hear of the stored record before AfterPost runs, so
    // its handlers see what the controls show.
    writeControls();
    if (!isEditing())
        return;
    d->run(BeforePost);
    if (!isEditing())
        return;
    const int row = d->current;
    const bool inserting = state_ == DataSetState::Insert;
    const QVariantList old = inserting ? QVariantList() : d->storedRecord(row);
    applyChange(Change{inserting ? Change::Kind::Insert : Change::Kind::Modify,
                       inserting ? nullptr : &old, &d->editBuffer});
    d->storeRecord(row, d->editBuffer);
    d->editBuffer.clear();
    d->editCalc.clear();
    if (d->hasCalc()) // recomputed from the stored values on next read
        d->calcCache[static_cast<std::size_t>(row)] = QVariantList();
    state_ = DataSetState::Browse;
    d->notify(DataEvent::UpdateState);
    d->notify(DataEvent::RecordChange);
    emit rowChanged(d->current);
    d->run(AfterPost);
}

void DataSet::writeControls() {
    updateRefusal_ = nullptr;
    d->notify(DataEvent::UpdateRecord);
    if (std::exception_ptr refusal = std::exchange(updateRefusal_, nullptr))
        std::rethrow_exception(refusal);
}

void DataSet::refuseUpdateRecord(std::exception_ptr error) {
    if (!updateRefusal_)
        updateRefusal_ = std::move(error);
}

void DataSet::cancel() {
    if (!isEditing())
        return;
    d->checkNotCalculating();
    const bool inserting = state_ == DataSetState::Insert;
    const int row = d->current;
    d->editBuffer.clear();
    d->editCalc.clear();
    if (inserting) {
        d->eraseRow(row);
        d->current = d->rowAfterRemoval(row);
        bof_ = eof_ = d->rowCount() == 0;
    }
    state_ = DataSetState::Browse;
    if (inserting)
        emit rowsRemoved(row);
    else
        emit rowChanged(row);
    d->notify(DataEvent::UpdateState);
    d->notify(inserting ? DataEvent::DataSetChange : DataEvent::RecordChange);
    d->run(AfterCancel);
    if (inserting)
        d->run(AfterScroll); // the new record is gone: another one is current
}

void DataSet::deleteRecord() {
    d->checkActive();
    d->checkNotCalculating();
    if (state_ == DataSetState::Insert) {
        cancel(); // the record never reached the backend
        return;
    }
    if (d->records.empty())
        throw DataSetError(msg::emptyDataSet());
    d->run(BeforeDelete);
    const int row = d->current;
    // An edit in progress is dropped: the backend is told the values it holds.
    const QVariantList old = d->storedRecord(row);
    applyChange(Change{Change::Kind::Delete, &old, nullptr});
    const bool wasEditing = state_ == DataSetState::Edit;
    d->editBuffer.clear();
    d->editCalc.clear();
    d->eraseRow(row);
    d->current = d->rowAfterRemoval(row);
    bof_ = eof_ = d->rowCount() == 0;
    state_ = DataSetState::Browse;
    emit rowsRemoved(row);
    if (wasEditing)
        d->notify(DataEvent::UpdateState);
    d->notify(DataEvent::DataSetChange);
    d->run(AfterDelete);
    d->run(AfterScroll); // the deleted record's neighbour is current now
}

void DataSet::checkBrowseMode() {
    d->checkNotCalculating();
    if (!isEditing())
        return;
    writeControls();
    if (state_ == DataSetState::Insert && !modified_)
        cancel(); // an empty row is never stored
    else
        post();
}

bool DataSet::discardUntouchedInsert() {
    if (state_ != DataSetState::Insert || modified_)
        return false;
    writeControls(); // a refusal propagates: something was typed, and the caller shows why
    if (state_ != DataSetState::Insert || modified_)
        return false;
    cancel();
    return true;
}

// ---- DataSet: searching and reading -------------------------------------------------------------

namespace {

bool matches(const QVariant &cell, const QVariant &key, FieldType type, unsigned options) {
    const bool cellNull = !cell.isValid() || cell.isNull();
    if (!key.isValid())
        return cellNull;
    if (cellNull)
        return false;
    switch (type) {
    case FieldType::String: {
        const Qt::CaseSensitivity cs
            = options & loCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        const QString text = cell.toString();
        const QString wanted = key.toString();
        return options & loPartialKey ? text.startsWith(wanted, cs) : text.compare(wanted, cs) == 0;
    }
    case FieldType::SmallInt:
    case FieldType::Integer:
        return cell.toLongLong() == key.toLongLong();
    case FieldType::Float:
        return cell.toDouble() == key.toDouble();
    case FieldType::DateTime:
        return cell.toDateTime() == key.toDateTime();
    }
    return false;
}

} // namespace

bool DataSet::locate(const QString &fieldName, const QVariant &value, unsigned options) {
    d->checkActive();
    d->checkNotCalculating();
    checkBrowseMode();
    const Field &field = fieldByName(fieldName);
    // The key is taken in the field's type, as any value written into the field would be.
    const QVariant key = convertTo(field.dataType(), value, field.displayLabel());
    const FieldType type = field.dataType();

    // Text keys are the lookup dialog's search-as-you-type over large lists: compare against the
    // stored text in place, without building a value per row.
    const bool textKey = type == FieldType::String && key.isValid();
    const QString wanted = textKey ? key.toString() : QString();
    const Qt::CaseSensitivity cs
        = options & loCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = (options & loPartialKey) != 0;
    const auto textMatches = [&](auto text) {
        return partial ? text.startsWith(wanted, cs) : text.compare(wanted, cs) == 0;
    };
    using Tag = appserver::PacketRows::Tag;
    const auto storedMatches = [&](int row) {
        const appserver::PacketRows::Cell cell = d->storedCell(row, field.column_);
        if (textKey && cell.tag == Tag::Latin1)
            return textMatches(cell.latin1());
        if (textKey && cell.tag == Tag::Utf16)
            return textMatches(cell.utf16());
        return matches(d->storedValue(row, field.column_), key, type, options);
    };
    const auto valueMatches = [&](const QVariant &cell) {
        if (textKey && cell.typeId() == QMetaType::QString)
            return textMatches(QStringView(*static_cast<const QString *>(cell.constData())));
        return matches(cell, key, type, options);
    };

    // The fetched records first, then each further packet as it comes.
    for (int row = 0; row < d->rowCount() || d->fetchThrough(row); ++row) {
        const bool stored = !field.isCalculated() && !d->editingRow(row);
        if (stored ? storedMatches(row) : valueMatches(valueAt(row, field))) {
            if (row != d->current)
                d->moveTo(row, false, false);
            return true;
        }
    }
    return false;
}

QVariant DataSet::valueAt(int row, const Field &field) const {
    if (&field.dataSet() != this)
        throw DataSetError(msg::foreignField(field.fieldName()));
    if (!active() || row < 0 || row >= d->rowCount())
        return {};
    const auto column = static_cast<qsizetype>(field.column_);
    if (field.isCalculated()) {
        if (d->editingRow(row))
            return d->editCalc.value(column);
        return d->calcFor(row).value(column);
    }
    if (d->editingRow(row))
        return d->editBuffer.at(column);
    return d->storedValue(row, column);
}

// ---- DataSet: backend ---------------------------------------------------------------------------

std::vector<QVariantList> DataSet::fetchRecords() {
    return {};
}

std::vector<QVariantList> DataSet::fetchMoreRecords(int) {
    return {};
}

namespace {

appserver::PacketRows encoded(const std::vector<QVariantList> &records) {
    appserver::PacketRows rows;
    rows.reserve(static_cast<qsizetype>(records.size()));
    for (const QVariantList &record : records)
        rows.append(record);
    return rows;
}

} // namespace

appserver::PacketRows DataSet::fetchRows() {
    return encoded(fetchRecords());
}

appserver::PacketRows DataSet::fetchMoreRows(int wanted) {
    return encoded(fetchMoreRecords(wanted));
}

void DataSet::setFetchedAll(bool all) {
    d->fetchedAll = all;
}

void DataSet::applyChange(const Change &) {}

} // namespace fw
