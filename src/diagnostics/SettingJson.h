#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

// Compact JSON text for one value: object members in sorted key order, "/" written as it is, no
// white space. Bare strings, numbers and Booleans are written as they are ("\"Ann\"", "42").
// Gives nothing for a value JSON cannot carry (NaN, infinity, undefined).
std::optional<QByteArray> encodeSortedJson(const QJsonValue& value);
// The JSON value of UTF-8 text holding exactly one value of any kind; nothing when it does not parse.
std::optional<QJsonValue> decodeSettingJson(const QByteArray& text);

// How a settings value maps to and from JSON. decode() gives nothing when the JSON has another shape.
template <typename T>
struct SettingCodec;

// A record with its own JSON mapping.
template <typename T>
concept JsonRecord = requires(const T& record, const QJsonObject& object) {
    { record.toJson() } -> std::same_as<QJsonObject>;
    { T::fromJson(object) } -> std::same_as<std::optional<T>>;
};

template <>
struct SettingCodec<QString> {
    static QJsonValue encode(const QString& value) { return value; }
    static std::optional<QString> decode(const QJsonValue& json)
    {
        if (!json.isString())
            return std::nullopt;
        return json.toString();
    }
};

template <>
struct SettingCodec<bool> {
    static QJsonValue encode(bool value) { return value; }
    static std::optional<bool> decode(const QJsonValue& json)
    {
        if (!json.isBool())
            return std::nullopt;
        return json.toBool();
    }
};

template <>
struct SettingCodec<double> {
    static QJsonValue encode(double value) { return value; }
    static std::optional<double> decode(const QJsonValue& json)
    {
        if (!json.isDouble())
            return std::nullopt;
        return json.toDouble();
    }
};

// Whole numbers: a JSON number with a fraction or out of range does not decode.
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct SettingCodec<T> {
    static QJsonValue encode(T value) { return static_cast<qint64>(value); }
    static std::optional<T> decode(const QJsonValue& json)
    {
        if (!json.isDouble())
            return std::nullopt;
        // Integers beyond 2^53 keep their exact value only as integers.
        const QVariant exact = json.toVariant();
        if (exact.typeId() == QMetaType::LongLong) {
            const qint64 whole = exact.toLongLong();
            if (!std::in_range<T>(whole))
                return std::nullopt;
            return static_cast<T>(whole);
        }
        // The range is checked on the double before any conversion: [min, 2^digits) holds exactly
        // the doubles that convert without overflow.
        const double number = json.toDouble();
        const double end = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (!(number >= static_cast<double>(std::numeric_limits<T>::min()) && number < end)
            || std::trunc(number) != number)
            return std::nullopt;
        return static_cast<T>(number);
    }
};

template <JsonRecord T>
struct SettingCodec<T> {
    static QJsonValue encode(const T& value) { return value.toJson(); }
    static std::optional<T> decode(const QJsonValue& json)
    {
        if (!json.isObject())
            return std::nullopt;
        return T::fromJson(json.toObject());
    }
};

// A list decodes only when every member does.
template <typename T>
struct SettingCodec<std::vector<T>> {
    static QJsonValue encode(const std::vector<T>& values)
    {
        QJsonArray array;
        for (const T& value : values)
            array.append(SettingCodec<T>::encode(value));
        return array;
    }
    static std::optional<std::vector<T>> decode(const QJsonValue& json)
    {
        if (!json.isArray())
            return std::nullopt;
        const QJsonArray array = json.toArray();
        std::vector<T> values;
        values.reserve(static_cast<size_t>(array.size()));
        for (const QJsonValue& member : array) {
            std::optional<T> value = SettingCodec<T>::decode(member);
            if (!value)
                return std::nullopt;
            values.push_back(std::move(*value));
        }
        return values;
    }
};
