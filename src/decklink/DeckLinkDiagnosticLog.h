#pragma once

// The bridge's diagnostic lines for the output manager to copy into the session log. Lines come
// from the main and the render thread; an append and a copy never interleave. Only the newest
// kMaxLines are kept, so a frame path that fails for hours does not grow it without end.

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

class DeckLinkDiagnosticLog {
public:
    static constexpr int kMaxLines = 500;

    // Starts an empty text.
    void reset();
    void append(const QString& line);
    // The lines, each followed by "\n"; none before the first line or reset.
    std::optional<QString> text() const;

private:
    mutable std::mutex mutex_;
    bool exists_ = false;
    QStringList lines_;
};
