/*
 * Implements strict, path-aware reading of JSON objects. parse checks the top level and builds the
 * root reader. Each typed getter goes through member, which rejects absent and null values. Every
 * failure goes through fail, which records only the first message in an error string shared by the
 * root and all nested readers. Getters return false on failure, so callers can chain them with &&
 * and read one error() at the end.
 */
#include "session/StrictJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

std::optional<StrictJsonObject> StrictJsonObject::parse(const QByteArray& json, QString& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The error names Qt's parse reason and the byte offset where parsing stopped.
        error = QStringLiteral("the data is not valid JSON (%1 at offset %2)")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("expected a JSON object at the top level");
        return std::nullopt;
    }
    return StrictJsonObject(document.object());
}

// The public constructor starts a fresh error record, so separate roots never share errors.
StrictJsonObject::StrictJsonObject(QJsonObject object, QString path)
    : StrictJsonObject(std::move(object), std::move(path), std::make_shared<QString>())
{
}

StrictJsonObject::StrictJsonObject(QJsonObject object, QString path, std::shared_ptr<QString> error)
    : object_(std::move(object))
    , path_(std::move(path))
    , error_(std::move(error))
{
}

QString StrictJsonObject::name(const char* key) const
{
    const QString leaf = QString::fromUtf8(key);
    // For example, path "room" and key "id" give "room.id", and an empty path gives just "id".
    return path_.isEmpty() ? leaf : path_ + QLatin1Char('.') + leaf;
}

bool StrictJsonObject::fail(const char* key, const QString& reason) const
{
    // Only the first failure is kept. Later failures still return false but leave the message
    // alone.
    if (error_->isEmpty())
        *error_ = QStringLiteral("\"%1\": %2").arg(name(key), reason);
    // Always false, so a getter can end with return fail(...).
    return false;
}

bool StrictJsonObject::check(bool ok, const char* key, const QString& reason) const
{
    // Short-circuit: fail runs only when ok is false.
    return ok || fail(key, reason);
}

std::optional<QJsonValue> StrictJsonObject::member(const char* key) const
{
    const auto it = object_.constFind(QString::fromUtf8(key));
    // An absent key and an explicit null are told apart in the message, but both fail.
    if (it == object_.constEnd()) {
        fail(key, QStringLiteral("missing key"));
        return std::nullopt;
    }
    if (it->isNull()) {
        fail(key, QStringLiteral("null where a value is required"));
        return std::nullopt;
    }
    return *it;
}

bool StrictJsonObject::string(const char* key, QString& out) const
{
    const std::optional<QJsonValue> value = member(key);
    if (!value)
        return false;
    if (!value->isString())
        return fail(key, QStringLiteral("type mismatch, expected a string"));
    out = value->toString();
    return true;
}

bool StrictJsonObject::boolean(const char* key, bool& out) const
{
    const std::optional<QJsonValue> value = member(key);
    if (!value)
        return false;
    if (!value->isBool())
        return fail(key, QStringLiteral("type mismatch, expected true or false"));
    out = value->toBool();
    return true;
}

bool StrictJsonObject::number(const char* key, double& out) const
{
    const std::optional<QJsonValue> value = member(key);
    if (!value)
        return false;
    // JSON numbers are all doubles in QJsonValue, so integral values such as 3 pass here.
    if (!value->isDouble())
        return fail(key, QStringLiteral("type mismatch, expected a number"));
    out = value->toDouble();
    return true;
}

bool StrictJsonObject::url(const char* key, QUrl& out) const
{
    QString text;
    if (!string(key, text))
        return false;
    const QUrl parsed(text, QUrl::StrictMode);
    // The empty string is rejected on its own, besides the strict parse.
    if (text.isEmpty() || !parsed.isValid())
        return fail(key, QStringLiteral("invalid URL"));
    out = parsed;
    return true;
}

bool StrictJsonObject::integer(const char* key, int64_t& out, int64_t min, int64_t max) const
{
    double value = 0;
    if (!number(key, value))
        return false;
    // For example, with min 0 and max 10, the value 3.0 gives 3, while 3.5 or 11 fail with
    // "expected a whole number from 0 to 10".
    if (value != std::floor(value) || value < static_cast<double>(min) || value > static_cast<double>(max))
        return fail(key, QStringLiteral("expected a whole number from %1 to %2").arg(min).arg(max));
    out = static_cast<int64_t>(value);
    return true;
}

bool StrictJsonObject::array(const char* key, QJsonArray& out) const
{
    const std::optional<QJsonValue> value = member(key);
    if (!value)
        return false;
    if (!value->isArray())
        return fail(key, QStringLiteral("type mismatch, expected an array"));
    out = value->toArray();
    return true;
}

bool StrictJsonObject::optionalString(const char* key, std::optional<QString>& out) const
{
    // Reads the object directly instead of through member, so absence and null succeed without
    // recording an error.
    const QJsonValue value = object_.value(QString::fromUtf8(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return fail(key, QStringLiteral("type mismatch, expected a string"));
    out = value.toString();
    return true;
}

std::optional<StrictJsonObject> StrictJsonObject::object(const char* key) const
{
    const std::optional<QJsonValue> value = member(key);
    if (!value)
        return std::nullopt;
    if (!value->isObject()) {
        fail(key, QStringLiteral("type mismatch, expected an object"));
        return std::nullopt;
    }
    // The nested reader extends the path and shares error_. A failure deep inside therefore shows
    // up in the root's error() with its full dotted name.
    return StrictJsonObject(value->toObject(), name(key), error_);
}
