/*
 * Test double for the stream window that the WebRTC driver reports to. Each callback appends to a
 * public record, and status texts and back requests are stamped with milliseconds since
 * construction. The four media reports also note whether they arrived off the main thread, so
 * tests can check both what was asked and from which thread.
 */
#pragma once

#include "session/WebRtcDriverDelegate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <optional>
#include <vector>

// The stream window as the driver sees it, recording what the driver asks of it. The countdown
// tick behaves like the real window's.
class FakeStreamWindow : public WebRtcDriverDelegate {
public:
    FakeStreamWindow(QString displayName, QString code)
        : displayName(std::move(displayName))
        , code(std::move(code))
    {
        clock.start();
    }
    // endDelegateLifetime runs in the destructor body, before the members are destroyed.
    ~FakeStreamWindow() override { endDelegateLifetime(); }

    QString webRtcDriverDisplayName() override { return displayName; }
    QString webRtcDriverConnectCode() override { return code; }
    void webRtcDriverSetStatusText(const QString& text) override
    {
        statusTexts.append(text);
        statusTimesMs.push_back(clock.elapsed());
    }
    void webRtcDriverRequestBack() override
    {
        ++backRequests;
        backAtMs = clock.elapsed();
    }
    // Shows the counter, then decrements it; once it drops below zero the waiting text follows and
    // the timer stops. Starting from 3, ticks show 3, 2, 1 and 0, and the fourth tick also stops
    // the timer.
    void webRtcDriverJoinCountdownTick(QTimer& timer, int& counter) override
    {
        webRtcDriverSetStatusText(QStringLiteral("Host has admitted you, you are joining the room in ") + QString::number(counter));
        --counter;
        if (counter < 0) {
            webRtcDriverSetStatusText(QStringLiteral("Waiting for livestream source..."));
            timer.stop();
        }
    }
    void webRtcDriverVideoSizeChanged() override
    {
        noteThread();
        // Only the first video size change is timed.
        if (!firstVideoSizeAtMs)
            firstVideoSizeAtMs = clock.elapsed();
        ++videoSizeChanges;
    }
    void webRtcDriverTitleChanged(const QString& roomName, const std::optional<QString>& format) override
    {
        noteThread();
        // A room name with format f becomes "name (f)"; without a format the room name stands
        // alone.
        titles.append(format ? roomName + QStringLiteral(" (") + *format + QLatin1Char(')') : roomName);
    }
    void webRtcDriverMediaStreamChanged() override
    {
        noteThread();
        ++mediaStreamChanges;
    }
    void webRtcDriverTenBitVideoDetected() override
    {
        noteThread();
        ++tenBitReports;
    }

    QString displayName;
    QString code;
    QElapsedTimer clock;
    QStringList statusTexts;
    std::vector<qint64> statusTimesMs;
    QStringList titles;
    int backRequests = 0;
    int videoSizeChanges = 0;
    std::optional<qint64> firstVideoSizeAtMs;
    int mediaStreamChanges = 0;
    int tenBitReports = 0;
    // A report reached the window on a thread other than the main thread.
    std::atomic<bool> reportedOffMainThread{false};

    std::optional<qint64> backAtMs;

private:
    void noteThread()
    {
        // Compares against the application's thread, so a QCoreApplication instance must exist.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            reportedOffMainThread = true;
    }
};
