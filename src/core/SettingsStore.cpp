/*
 * Turns stored QVariants into the type a reader asks for. The typed readers fetch through the
 * virtual `value`, so they work over any store, and the boolean, integer and double readers pass
 * the result to the `userdefaults` functions. Those choose a conversion by the exact type id, and
 * a missing key, being an invalid QVariant, falls through to false or 0. `MemorySettingsStore`
 * checks `isStorable` before it keeps a value in its map.
 */
#include "core/SettingsStore.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace klipta {

namespace userdefaults {

namespace {

// Bool is left out on purpose: callers that accept booleans test for them separately.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

// Casting a double outside the qint64 range is undefined, so both ends are caught first. The limit
// is 2^63, because the largest qint64 has no exact double. For example 1e300 gives the maximum and
// -2.9 gives -2.
qint64 saturatingTruncate(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    if (d >= 9.2233720368547758e18) {
        return std::numeric_limits<qint64>::max();
    }
    if (d <= -9.2233720368547758e18) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(d);
}

// " -007" skips to the 7 and is true; "+00" runs out of text and is false. "0.5" stops at the
// point and is false, although the number 0.5 reads as true.
bool stringToBool(const QString& text) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text.at(i).isSpace()) {
        ++i;
    }
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        ++i;
    }
    while (i < n && text.at(i) == u'0') {
        ++i;
    }
    if (i >= n) {
        return false;
    }
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// Parsing stops at the first character that does not fit: "12px" gives 12, "3.9" gives 3 and "px"
// gives 0. Numbers out of range saturate at the limits.
qint64 stringToInteger(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const long long parsed = std::strtoll(begin, nullptr, 10);
    return static_cast<qint64>(parsed);
}

double stringToDouble(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::strtod(bytes.constData(), nullptr);
}

}  // namespace

bool toBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (isNumber(value)) {
        return value.toDouble() != 0.0;
    }
    if (value.typeId() == QMetaType::QString) {
        return stringToBool(value.toString());
    }
    return false;
}

qint64 toInteger(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? 1 : 0;
    }
    // Must come before the general number branch, because QVariant rounds a double when converting
    // it to an integer: 2.7 has to give 2, not 3.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        return saturatingTruncate(value.toDouble());
    }
    if (isNumber(value)) {
        return value.toLongLong();
    }
    if (value.typeId() == QMetaType::QString) {
        return stringToInteger(value.toString());
    }
    return 0;
}

double toDouble(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? 1.0 : 0.0;
    }
    if (isNumber(value)) {
        return value.toDouble();
    }
    if (value.typeId() == QMetaType::QString) {
        return stringToDouble(value.toString());
    }
    return 0.0;
}

std::optional<double> toDoubleStrict(const QVariant& value) {
    if (isNumber(value)) {
        return value.toDouble();
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? 1.0 : 0.0;
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok) {
            return d;
        }
    }
    return std::nullopt;
}

}  // namespace userdefaults

bool SettingsStore::boolValue(const QString& key) const {
    return userdefaults::toBool(value(key));
}

qint64 SettingsStore::integerValue(const QString& key) const {
    return userdefaults::toInteger(value(key));
}

double SettingsStore::doubleValue(const QString& key) const {
    return userdefaults::toDouble(value(key));
}

std::optional<QString> SettingsStore::stringValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString) {
        return v.toString();
    }
    if (v.typeId() == QMetaType::Double) {
        // 17 significant digits are enough to read the same double back, at the price of longer
        // text: 0.1 becomes "0.10000000000000001".
        return QString::number(v.toDouble(), 'g', 17);
    }
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        return QString::number(v.toLongLong());
    }
    return std::nullopt;
}

std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray) {
        return v.toByteArray();
    }
    return std::nullopt;
}

std::optional<QVariantList> SettingsStore::arrayValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantList) {
        return v.toList();
    }
    // A string list is a type of its own in QVariant, so it is rebuilt element by element to give
    // callers one array type.
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString& s : v.toStringList()) {
            list.append(s);
        }
        return list;
    }
    return std::nullopt;
}

bool SettingsStore::isStorable(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QStringList:
            return true;
        case QMetaType::Double:
            // A settings file cannot hold NaN or infinity.
            return std::isfinite(value.toDouble());
        case QMetaType::QVariantList:
            // One element that cannot be stored refuses the whole array, at any depth of nesting;
            // an empty array passes.
            for (const QVariant& element : value.toList()) {
                if (!isStorable(element)) {
                    return false;
                }
            }
            return true;
        default:
            return false;
    }
}

QVariant MemorySettingsStore::value(const QString& key) const {
    return values_.value(key);
}

bool MemorySettingsStore::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        values_.remove(key);
        return true;
    }
    // A refused value leaves whatever the key held before untouched.
    if (!isStorable(value)) {
        return false;
    }
    values_.insert(key, value);
    return true;
}

void MemorySettingsStore::remove(const QString& key) {
    values_.remove(key);
}

}  // namespace klipta
