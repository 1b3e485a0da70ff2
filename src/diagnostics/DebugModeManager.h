#pragma once

#include <QObject>

#include <atomic>

class LogStore;

// The persisted debug-mode switch ("debugModeEnabled"). While it is on, the session log also feeds
// the log store that the debug log window shows.
class DebugModeManager : public QObject {
    Q_OBJECT
public:
    static DebugModeManager& shared();

    // Reads the stored switch and sets the logger's store feed to match.
    explicit DebugModeManager(LogStore& store, QObject* parent = nullptr);

    // Any thread.
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
    // Main thread. Switching on reloads the store from the session file, then logs the switch and the
    // session lines; switching off logs the switch (to the file only) and empties the store.
    void setEnabled(bool enabled);

signals:
    void enabledChanged(bool enabled);

private:
    LogStore& store_;
    std::atomic<bool> enabled_{false};
};
