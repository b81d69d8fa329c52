/*
 * Keeps a record's values under upper-case field names and reads them as typed settings. The
 * constructor, set and value all convert the name, so lookups agree. The typed readers go through
 * text form, so a column may hold a number or a padded string.
 */
#include "policy/Policy.h"

#include <sodium.h>

namespace policy {

PolicyRecord::PolicyRecord(const QVariantMap &values) {
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        values_.insert(it.key().toUpper(), it.value());
}

QVariant PolicyRecord::value(QStringView field) const {
    return values_.value(field.toString().toUpper());
}

void PolicyRecord::set(QStringView field, const QVariant &value) {
    values_.insert(field.toString().toUpper(), value);
}

QString PolicyRecord::text(QStringView field) const {
    const QVariant v = value(field);
    return v.isNull() ? QString() : v.toString().trimmed();
}

bool PolicyRecord::flag(QStringView field) const {
    return text(field) == u"S";
}

std::optional<double> PolicyRecord::number(QStringView field) const {
    const QVariant v = value(field);
    if (v.isNull())
        return std::nullopt;
    bool ok = false;
    const double n = v.toString().trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

// Only ASCII 0 to 9 pass: "3 " gives 3, while "10" and "-1" give nothing.
std::optional<int> PolicyRecord::digitCount(QStringView field) const {
    const QString t = text(field);
    if (t.size() != 1 || t[0] < u'0' || t[0] > u'9')
        return std::nullopt;
    return t[0].unicode() - u'0';
}

void wipe(QString &text) {
    // detach() first: a shared buffer belongs to another string too, which must keep its text.
    text.detach();
    // Must run before clear(), after which the size is 0 and nothing would be overwritten.
    sodium_memzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace policy
