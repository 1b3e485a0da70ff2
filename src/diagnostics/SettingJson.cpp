/*
 * Writes a JSON value as compact text with object keys in sorted order, and reads text holding one
 * JSON value of any kind. appendValue walks the value recursively, handing strings to appendString
 * and non-integer numbers to appendDouble. Any part that cannot be written makes the whole
 * encoding give nothing, and the partly filled buffer is discarded.
 */
#include "diagnostics/SettingJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

void appendString(QByteArray& out, const QString& text)
{
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A high surrogate followed by a low one is converted as a pair, giving the single
        // four-byte UTF-8 sequence of that code point.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += QStringView(text).mid(i, 2).toUtf8();
            ++i;
            continue;
        }
        switch (unit) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Control characters, and a lone half of a surrogate pair (it has no UTF-8 form), as escapes.
            if (unit < 0x20 || QChar::isSurrogate(unit)) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(unit));
                out += escaped;
            } else if (unit < 0x80) {
                out += char(unit);
            } else {
                out += QStringView(text).mid(i, 1).toUtf8();
            }
        }
    }
    out += '"';
}

bool appendDouble(QByteArray& out, double value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[400];
    const double magnitude = std::fabs(value);
    // Plain notation in the usual range ("1700000000.25", "0.5"), exponent notation outside it.
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e16);
    const auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return false;
    out.append(buffer, result.ptr - buffer);
    return true;
}

bool appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        out += "null";
        return true;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QJsonValue::Double: {
        const QVariant variant = value.toVariant();
        // Qt keeps integers parsed from text as 64-bit integers; writing those directly keeps
        // values above 2^53 exact, where going through the double would round them.
        if (variant.typeId() == QMetaType::LongLong) {
            out += QByteArray::number(variant.toLongLong());
            return true;
        }
        return appendDouble(out, value.toDouble());
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        return true;
    case QJsonValue::Array: {
        out += '[';
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            if (!appendValue(out, array.at(i)))
                return false;
        }
        out += ']';
        return true;
    }
    case QJsonValue::Object: {
        out += '{';
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        // Keys are written in ascending QString order, so equal objects always give identical
        // text.
        std::sort(keys.begin(), keys.end());
        bool first = true;
        for (const QString& key : keys) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            if (!appendValue(out, object.value(key)))
                return false;
        }
        out += '}';
        return true;
    }
    // Undefined, as from looking up a missing key, has no JSON text and fails the whole encoding.
    case QJsonValue::Undefined:
        return false;
    }
    return false;
}

} // namespace

std::optional<QByteArray> encodeSortedJson(const QJsonValue& value)
{
    QByteArray out;
    if (!appendValue(out, value))
        return std::nullopt;
    return out;
}

std::optional<QJsonValue> decodeSettingJson(const QByteArray& text)
{
    // The parser takes only arrays and objects at the top, so the text is read as the one member of an
    // array; anything that is not exactly one value then fails to parse or gives another count.
    QJsonParseError error{};
    // e.g. the text 42 becomes [42] and yields 42; the text 1,2 becomes [1,2] and fails the size
    // check; empty text becomes [] with size 0 and fails too.
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (array.size() != 1)
        return std::nullopt;
    return array.first();
}
