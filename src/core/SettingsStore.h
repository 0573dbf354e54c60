#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace klipta {

// A store of typed values under string keys: the application's settings.
//
// Values are booleans, integers (qint64), doubles, strings, data (QByteArray)
// and arrays (QVariantList of those). The typed readers convert between kinds
// the way settings code expects: a boolean read from a number or a string, a
// number read from a string, and so on. Main thread only.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The raw stored value, or an invalid QVariant when the key holds nothing.
    virtual QVariant value(const QString& key) const = 0;
    // Stores `value`; an invalid QVariant removes the key. Other kinds than the
    // ones listed above are refused (the call does nothing and returns false).
    virtual bool setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    bool contains(const QString& key) const { return value(key).isValid(); }

    // Boolean reading: a number is true when not 0; a string is true when,
    // after leading white space and an optional sign and zeros, it starts with
    // "Y", "y", "T", "t" or a digit 1-9. Anything else (or nothing) is false.
    bool boolValue(const QString& key) const;
    // Integer reading: a boolean gives 0 or 1, a double is truncated toward 0
    // (saturating, NaN gives 0), a string's leading decimal integer is parsed.
    // Anything else gives 0.
    qint64 integerValue(const QString& key) const;
    // Double reading: numbers and booleans convert, a string's leading floating
    // point text is parsed (it may give NaN or infinity: callers that clamp
    // must check). Anything else gives 0.
    double doubleValue(const QString& key) const;
    // A string, or a number's decimal text; nothing for other kinds.
    std::optional<QString> stringValue(const QString& key) const;
    // Data only.
    std::optional<QByteArray> dataValue(const QString& key) const;
    // Arrays only.
    std::optional<QVariantList> arrayValue(const QString& key) const;

    // True when `value` is of a kind the store keeps (recursively for arrays);
    // doubles must be finite.
    static bool isStorable(const QVariant& value);
};

namespace userdefaults {

// The conversions behind the typed readers, for values held elsewhere
// (for example the elements of a stored array).
bool toBool(const QVariant& value);
qint64 toInteger(const QVariant& value);
double toDouble(const QVariant& value);
// Strict numeric reading used for array elements: a number or a string that
// is wholly a number converts; anything else gives nothing.
std::optional<double> toDoubleStrict(const QVariant& value);

}  // namespace userdefaults

// Keeps everything in memory; for tests and for a session whose settings
// file cannot be written.
class MemorySettingsStore final : public SettingsStore {
public:
    QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    const QVariantMap& values() const { return values_; }

private:
    QVariantMap values_;
};

}  // namespace klipta
