#pragma once

#include "diagnostics/SettingJson.h"
#include "diagnostics/UserDefaults.h"

#include <QString>

#include <utility>

// One key of the user's settings holding a value of type T as compact JSON text (sorted keys,
// unescaped slashes). A missing key, text that is not JSON or JSON of another shape reads as the
// default; a value that cannot be encoded is not written. Reads and writes go straight to the store.
template <typename T>
class VTUserDefault {
public:
    VTUserDefault(QString key, T defaultValue)
        : key_(std::move(key))
        , defaultValue_(std::move(defaultValue))
    {
    }

    const QString& key() const { return key_; }
    const T& defaultValue() const { return defaultValue_; }

    T wrappedValue() const
    {
        const std::optional<QString> stored = UserDefaults::string(key_);
        if (!stored)
            return defaultValue_;
        const std::optional<QJsonValue> json = decodeSettingJson(stored->toUtf8());
        if (!json)
            return defaultValue_;
        std::optional<T> value = SettingCodec<T>::decode(*json);
        return value ? std::move(*value) : defaultValue_;
    }

    void setWrappedValue(const T& value) const
    {
        const std::optional<QByteArray> text = encodeSortedJson(SettingCodec<T>::encode(value));
        if (!text)
            return;
        UserDefaults::setString(key_, QString::fromUtf8(*text));
    }

    void removeValue() const { UserDefaults::remove(key_); }

private:
    QString key_;
    T defaultValue_;
};
