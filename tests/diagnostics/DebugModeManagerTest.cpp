/*
 * Checks how DebugModeManager ties together the stored switch under kKey, FileLogger's store feed
 * and the LogStore singleton. The manager starts from the stored value and sets the feed to match
 * it. Switching on reloads the session file into the store before the call returns and then adds
 * the lines the switch logs. Switching off writes only to the file and empties the store. All
 * three pieces are process-wide, so SetUp and TearDown reset them, and tests drain the event loop
 * before looking at the store.
 */
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("debugModeEnabled");

// Flushes first so that lines still waiting to be written are in the bytes returned; an unreadable
// file gives an empty array.
QByteArray sessionFile()
{
    FileLogger::shared().flushToDisk();
    QFile file(FileLogger::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop twice, so events posted while the first pass runs are also handled before
// the test checks the store.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class DebugModeManagerTest : public ::testing::Test {
protected:
    // The feed is turned off before the sink is installed and the store cleared, so no line from
    // an earlier test can land in this one's store.
    void SetUp() override
    {
        UserDefaults::remove(kKey);
        FileLogger::setStoreFeedEnabled(false);
        store().installAsLoggerSink();
        store().clear();
    }
    // Draining comes after the feed goes off and before clearing; clearing first would let queued
    // lines refill the store for the next test.
    void TearDown() override
    {
        FileLogger::setStoreFeedEnabled(false);
        drainEvents();
        store().clear();
        UserDefaults::remove(kKey);
    }
    static LogStore& store() { return LogStore::shared(); }
};

TEST_F(DebugModeManagerTest, StartsFromTheStoredSwitchAndSetsTheFeed)
{
    struct Case {
        const char* stored; // nullptr: missing
        bool enabled;
    };
    // Only the exact string "true" turns debug mode on; a missing key, "false" and "yes" all leave
    // it off.
    const Case cases[] = {{nullptr, false}, {"true", true}, {"false", false}, {"yes", false}};
    for (const Case& c : cases) {
        if (c.stored)
            UserDefaults::setString(kKey, QString::fromLatin1(c.stored));
        else
            UserDefaults::remove(kKey);
        // The feed starts opposite to the expected value, so each case passes only if the
        // constructor sets the feed itself.
        FileLogger::setStoreFeedEnabled(!c.enabled);
        DebugModeManager manager(store());
        EXPECT_EQ(manager.isEnabled(), c.enabled) << (c.stored ? c.stored : "<missing>");
        EXPECT_EQ(FileLogger::isStoreFeedEnabled(), c.enabled) << (c.stored ? c.stored : "<missing>");
    }
}

TEST_F(DebugModeManagerTest, SwitchingOnLoadsTheSessionFileThenLogsTheSwitch)
{
    DebugModeManager manager(store());
    QSignalSpy changes(&manager, &DebugModeManager::enabledChanged);
    logInfo(QStringLiteral("logged while debug mode is off"));
    drainEvents();
    // While off, a logged line reaches the session file but never the store.
    ASSERT_EQ(store().size(), 0u) << "nothing is fed while off";

    manager.setEnabled(true);
    // The reload is done before the call returns; the switch's own lines arrive afterwards.
    ASSERT_GT(store().size(), 0u);
    // The reload ends with the line logged while off, since it was the last one in the session
    // file.
    const size_t loaded = store().size();
    EXPECT_TRUE(store().entries().back().line.endsWith(QStringLiteral("logged while debug mode is off")));
    drainEvents();

    // Five lines follow the reload: a separator, the "Debug window opened" action, a second
    // separator, the session-start line and the UTC note.
    ASSERT_EQ(store().size(), loaded + 5);
    const auto& entries = store().entries();
    // The separator is forty copies of one character.
    const QString separator(40, QChar(0x2501));
    EXPECT_TRUE(entries[loaded].line.endsWith(QStringLiteral("[SEP] ") + separator));
    EXPECT_TRUE(entries[loaded + 1].line.endsWith(QStringLiteral("[ACTION] [USER ACTION] ▶ Debug window opened")));
    EXPECT_EQ(entries[loaded + 1].level, LogLevel::Action);
    EXPECT_TRUE(entries[loaded + 2].line.endsWith(QStringLiteral("[SEP] ") + separator));
    EXPECT_TRUE(entries[loaded + 3].line.contains(QStringLiteral("[INFO] Session started — Vantle Tavrix v")));
    EXPECT_TRUE(entries[loaded + 4].line.endsWith(QStringLiteral("[INFO] All timestamps are UTC")));

    EXPECT_TRUE(manager.isEnabled());
    EXPECT_TRUE(FileLogger::isStoreFeedEnabled());
    EXPECT_EQ(UserDefaults::string(kKey), QStringLiteral("true"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(changes.first().first().toBool());

    // Later lines keep arriving.
    logInfo(QStringLiteral("a later line"));
    drainEvents();
    EXPECT_TRUE(store().entries().back().line.endsWith(QStringLiteral("a later line")));
}

TEST_F(DebugModeManagerTest, SettingTheSameValueDoesNothing)
{
    DebugModeManager manager(store());
    QSignalSpy changes(&manager, &DebugModeManager::enabledChanged);
    // false comes first, so the first pass repeats the manager's starting state; true then repeats
    // a real switch. Each pass sets the value, drains, snapshots, then sets it again.
    for (const bool value : {false, true}) {
        manager.setEnabled(value);
        drainEvents();
        const QByteArray fileBefore = sessionFile();
        const size_t storeBefore = store().size();
        changes.clear();

        manager.setEnabled(value);
        drainEvents();
        // A repeated value must leave the file bytes, the store size and the signal untouched.
        EXPECT_EQ(sessionFile(), fileBefore) << value;
        EXPECT_EQ(store().size(), storeBefore) << value;
        EXPECT_TRUE(changes.isEmpty()) << value;
    }
}

TEST_F(DebugModeManagerTest, SwitchingOffLogsToTheFileOnlyAndEmptiesTheStore)
{
    // Starting from a stored "true" means the manager comes up on; switching off and on again
    // fills the store with a fresh reload.
    UserDefaults::setString(kKey, QStringLiteral("true"));
    DebugModeManager manager(store());
    manager.setEnabled(false);
    manager.setEnabled(true);
    drainEvents();
    ASSERT_GT(store().size(), 0u);

    // Lines still on their way to the store when the switch goes off do not come back.
    logInfo(QStringLiteral("in flight"));
    manager.setEnabled(false);
    drainEvents();
    // Switching off empties the store, and the drain then delivers nothing more, not even "in
    // flight".
    EXPECT_EQ(store().size(), 0u);
    EXPECT_FALSE(FileLogger::isStoreFeedEnabled());
    EXPECT_EQ(UserDefaults::string(kKey), QStringLiteral("false"));
    const QByteArray file = sessionFile();
    EXPECT_TRUE(file.contains("[ACTION] [USER ACTION] ▶ Debug window closed\n"));
    // The line dropped from the store is still written to the file.
    EXPECT_TRUE(file.contains("[INFO] in flight\n"));

    logInfo(QStringLiteral("while off"));
    drainEvents();
    EXPECT_EQ(store().size(), 0u);
}

} // namespace
