/*
 * Keeps the debug-mode switch in an atomic flag backed by a stored setting, and mirrors it into
 * the file logger's store feed. The constructor restores the switch. setEnabled updates the flag,
 * the feed and the setting in that order, emits enabledChanged, and then fills or empties the log
 * store.
 */
#include "diagnostics/DebugModeManager.h"

#include "diagnostics/FileLogger.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/VTUserDefault.h"

#include <QCoreApplication>

namespace {

const VTUserDefault<bool>& storedSwitch()
{
    // A function-local static, built on first use.
    static const VTUserDefault<bool> setting(QStringLiteral("debugModeEnabled"), false);
    return setting;
}

} // namespace

DebugModeManager& DebugModeManager::shared()
{
    static DebugModeManager* manager = new DebugModeManager(LogStore::shared(), QCoreApplication::instance());
    return *manager;
}

DebugModeManager::DebugModeManager(LogStore& store, QObject* parent)
    : QObject(parent)
    , store_(store)
{
    const bool enabled = storedSwitch().wrappedValue();
    enabled_.store(enabled, std::memory_order_release);
    FileLogger::setStoreFeedEnabled(enabled);
}

void DebugModeManager::setEnabled(bool enabled)
{
    // Setting the current value again does nothing: no signal, no logging, no store change.
    if (enabled == isEnabled())
        return;
    enabled_.store(enabled, std::memory_order_release);
    // The feed follows at once: lines logged from here on reach the store only while it is on.
    FileLogger::setStoreFeedEnabled(enabled);
    storedSwitch().setWrappedValue(enabled);
    emit enabledChanged(enabled);

    if (enabled) {
        store_.loadFromLogFile();
        logUserAction(QStringLiteral("Debug window opened"));
        FileLogger::shared().logSessionInfo();
    } else {
        // The feed is already off here, so this line reaches the file but not the store that is
        // emptied next.
        logUserAction(QStringLiteral("Debug window closed"));
        store_.clear();
    }
}
