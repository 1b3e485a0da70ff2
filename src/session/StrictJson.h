#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

// A decoded record, or the reason it could not be decoded (for the log).
template <class T>
struct Decoded {
    std::optional<T> value;
    QString error;

    explicit operator bool() const { return value.has_value(); }
};

// Reads members of one JSON object strictly: every member asked for must be present, not null and
// of the asked type; other members are ignored. The first failure is kept as a readable error.
class StrictJsonObject {
public:
    // The body must be one JSON object; otherwise none, with the reason in error.
    static std::optional<StrictJsonObject> parse(const QByteArray& json, QString& error);

    explicit StrictJsonObject(QJsonObject object, QString path = {});

    bool string(const char* key, QString& out) const;
    bool boolean(const char* key, bool& out) const;
    bool number(const char* key, double& out) const;
    bool url(const char* key, QUrl& out) const; // a string that forms a URL
    // A whole number from min to max.
    bool integer(const char* key, int64_t& out, int64_t min, int64_t max) const;
    bool array(const char* key, QJsonArray& out) const;
    // Optional members: absent or null gives none; present with another type fails.
    bool optionalString(const char* key, std::optional<QString>& out) const;
    std::optional<StrictJsonObject> object(const char* key) const;
    // Records a failure for key when ok is false.
    bool check(bool ok, const char* key, const QString& reason) const;

    // The first failure, shared with nested objects read through object().
    QString error() const { return *error_; }

private:
    StrictJsonObject(QJsonObject object, QString path, std::shared_ptr<QString> error);
    std::optional<QJsonValue> member(const char* key) const;
    bool fail(const char* key, const QString& reason) const;
    QString name(const char* key) const;

    QJsonObject object_;
    QString path_;
    std::shared_ptr<QString> error_;
};
