/*
 * Shared test helpers. A fixture builds a debug-mode manager and a debug-log panel controller over
 * the shared LogStore, with the stored switch and panel frame cleared. Alongside it are an
 * event-draining helper and a FileRevealer that records its calls instead of acting.
 */
#pragma once

#include "diagnostics/DebugLogPanelController.h"
#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/FileRevealer.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <vector>

// A debug-mode switch and debug window of their own for each test, with the stored switch cleared.
class DebugWindowFixture {
public:
    explicit DebugWindowFixture(bool debugModeStored = false)
    {
        // Both stored keys are removed first; debugModeStored then writes "true" so that the
        // manager starts with debug mode on.
        UserDefaults::remove(QStringLiteral("debugModeEnabled"));
        UserDefaults::remove(DebugLogPanelController::kFrameKey);
        if (debugModeStored)
            UserDefaults::setString(QStringLiteral("debugModeEnabled"), QStringLiteral("true"));
        LogStore::shared().installAsLoggerSink();
        debugMode = std::make_unique<DebugModeManager>(LogStore::shared());
        // The controller is given debugMode, so the destructor resets panel before debugMode.
        panel = std::make_unique<DebugLogPanelController>(*debugMode, LogStore::shared());
        panel->setFileRevealer(nullptr);
    }
    ~DebugWindowFixture()
    {
        panel.reset();
        debugMode.reset();
        FileLogger::setStoreFeedEnabled(false);
        drainEvents();
        LogStore::shared().clear();
        UserDefaults::remove(QStringLiteral("debugModeEnabled"));
        UserDefaults::remove(DebugLogPanelController::kFrameKey);
    }

    static void drainEvents()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // processEvents leaves deleteLater deletions pending, so they are sent explicitly after
        // three rounds of ordinary events.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<DebugModeManager> debugMode;
    std::unique_ptr<DebugLogPanelController> panel;
};

// Keeps what it was asked to reveal instead of opening a file manager.
class RecordingRevealer : public FileRevealer {
public:
    struct Call {
        QString file;
        QString folder;
    };
    // Each call is appended, so tests can check both how many reveals there were and which paths
    // were passed.
    void reveal(const QString& filePath, const QString& folderPath) override { calls.push_back({filePath, folderPath}); }
    std::vector<Call> calls;
};
