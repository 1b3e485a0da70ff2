#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The user's settings store (organisation "Vantle", application "Tavrix"). Every call opens the store
// afresh, so reads see the latest write from any thread; writes are synced to disk at once and the
// file is kept readable by the user only.
namespace UserDefaults {

QString filePath();

// The text stored under key; nothing when the key is missing.
std::optional<QString> string(const QString& key);
void setString(const QString& key, const QString& text);

// Plain values (numbers, Booleans, rectangles); an invalid QVariant when the key is missing.
QVariant value(const QString& key);
void setValue(const QString& key, const QVariant& value);

void remove(const QString& key);

// Narrows an existing settings file that others may read or write to the user only (0600); a
// missing file stays missing. Run once when the application starts.
void restrictFileToUser();

} // namespace UserDefaults
