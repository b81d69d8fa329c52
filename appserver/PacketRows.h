#pragma once
// The rows of a data packet kept compact: every value of every row encoded one after the other in
// one buffer, with where each row begins. Reading many rows then costs no allocation per value;
// a QString or a QDateTime is built only when a value is read. Text is held as Latin-1 when every
// character fits, as UTF-16 otherwise; a local date-time as its wall-clock date and time, to the
// millisecond, as the server stores it and the network carries it.
//
// Rows read as QVariantList and values as QVariant, exactly as they were appended: a value of a
// type without an encoding of its own (a date, a UTC date-time, a null string...) is kept aside
// whole.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace appserver {

class PacketRows {
public:
    enum class Tag : quint8 {
        Null = 0,
        Int = 1,      // qint32
        LongLong = 2, // qint64
        Double = 3,
        Latin1 = 4,   // quint32 length, then the characters
        Utf16 = 5,    // quint32 length in code units, then the units in this machine's order
        DateTime = 6, // qint64 local wall-clock milliseconds from the Julian day 0
        Other = 7,    // quint32 index of a QVariant kept aside
    };

    // One encoded value, read in place. Valid while its rows are not changed.
    struct Cell {
        Tag tag = Tag::Null;
        const char *payload = nullptr;
        quint32 length = 0;         // characters (Latin1, Utf16)
        const char *next = nullptr; // past the cell's bytes

        bool isNull() const { return tag == Tag::Null; }
        bool isText() const { return tag == Tag::Latin1 || tag == Tag::Utf16; }
        QLatin1StringView latin1() const { return {payload, length}; }
        QStringView utf16() const {
            return {reinterpret_cast<const char16_t *>(payload), static_cast<qsizetype>(length)};
        }
        qint32 intValue() const { return load<qint32>(); }
        qint64 longLongValue() const { return load<qint64>(); }
        double doubleValue() const { return load<double>(); }
        qint64 wallMSecs() const { return load<qint64>(); }
        quint32 otherIndex() const { return load<quint32>(); }

    private:
        template<class T> T load() const {
            T value;
            std::memcpy(&value, payload, sizeof value);
            return value;
        }
    };

    PacketRows() = default;
    PacketRows(std::initializer_list<QVariantList> rows);

    qsizetype size() const { return starts_.size(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return starts_.isEmpty(); }
    void clear();
    // Room for rows more rows of about bytesPerRow bytes each.
    void reserve(qsizetype rows, qsizetype bytesPerRow = 0);
    // How many values row holds.
    qsizetype valueCount(qsizetype row) const;
    // Every row holds this many values; -1 when rows differ, 0 when there is none.
    qsizetype width() const { return width_; }

    // The value at column of row; invalid past the row's end.
    QVariant value(qsizetype row, qsizetype column) const;
    Cell cell(qsizetype row, qsizetype column) const;
    QVariantList row(qsizetype index) const; // empty past the end
    QVariantList at(qsizetype index) const { return row(index); }
    QVariantList value(qsizetype index) const { return row(index); } // empty past the end
    QVariantList operator[](qsizetype index) const { return row(index); }
    QVariantList first() const { return row(0); }
    QVariantList last() const { return row(size() - 1); }
    QVariantList front() const { return first(); }
    QVariantList back() const { return last(); }
    QList<QVariantList> toList() const;

    // Appends a row: whole, or value by value between beginRow and endRow.
    void append(const QVariantList &values);
    void append(const PacketRows &rows); // every row of rows, after these
    void beginRow();
    void addValue(const QVariant &value);
    void addNull();
    void addInt(qint32 value);
    void addLongLong(qint64 value);
    void addDouble(double value);
    void addString(QStringView text);
    // UTF-8 text, as a database gives it; invalid sequences read as U+FFFD, as QString's do.
    void addUtf8(QByteArrayView text);
    // Text as the network carries it: length UTF-16 code units, big-endian.
    void addUtf16BigEndian(const char *units, qsizetype length);
    // A local date-time by its wall-clock date and time, which must be valid.
    void addLocalDateTime(const QDate &date, int msecsOfDay);
    // Copies a cell of these or other rows.
    void addCell(const Cell &cell, const PacketRows &from);
    void endRow();
    // The value appended last; invalid when there is none.
    QVariant lastValue() const;
    // Removes the row being appended, or else the last row.
    void dropLastRow();

    // Runs visit on each cell of row, in order.
    template<class Visit> void forEachCell(qsizetype row, Visit &&visit) const {
        const char *end = rowEnd(row);
        for (const char *at = rowBegin(row); at < end;) {
            const Cell cell = cellAt(at);
            visit(cell);
            at = cell.next;
        }
    }

    // Decoders, for whoever reads cells in place.
    static QVariant decode(const Cell &cell, const PacketRows &from);
    struct WallClock {
        qint64 julianDay = 0;
        int msecsOfDay = 0;
    };
    static WallClock wallClock(qint64 wallMSecs);
    static QDateTime localDateTime(qint64 wallMSecs);
    // The local date-time of a wall-clock date and time; one that the change to summer time
    // skips is the moment as long after midnight (an hour later).
    static QDateTime localDateTime(const QDate &date, int msecsOfDay);

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = QVariantList;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QVariantList;

        const_iterator() = default;
        const_iterator(const PacketRows *rows, qsizetype index)
            : rows_(rows)
            , index_(index) {}
        QVariantList operator*() const { return rows_->row(index_); }
        const_iterator &operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        difference_type operator-(const const_iterator &other) const {
            return index_ - other.index_;
        }
        bool operator==(const const_iterator &other) const { return index_ == other.index_; }

    private:
        const PacketRows *rows_ = nullptr;
        qsizetype index_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Row by row, value by value.
    friend bool operator==(const PacketRows &a, const PacketRows &b);
    friend bool operator==(const PacketRows &a, const QList<QVariantList> &b);

private:
    char *grow(qsizetype count);
    void addTagged(Tag tag, const void *payload, qsizetype bytes);
    void addLatin1(const char *text, qsizetype length);
    void addOther(const QVariant &value);
    void addUtf16(const char *units, qsizetype length, bool bigEndian);
    const char *rowBegin(qsizetype row) const { return bytes_.constData() + starts_[row]; }
    const char *rowEnd(qsizetype row) const;
    Cell cellAt(const char *at) const;

    // Implicitly shared, as Qt's containers: a packet copies cheaply.
    QByteArray bytes_;
    QList<qsizetype> starts_; // where each complete row begins in bytes_
    QList<QVariant> others_;  // values kept aside (Tag::Other)
    qsizetype width_ = 0;
    qsizetype rowOpen_ = -1;     // where the row being appended begins; -1 when none is
    qsizetype rowValues_ = 0;    // values of the row being appended
    qsizetype lastValueAt_ = -1; // where the value appended last begins
};

} // namespace appserver
