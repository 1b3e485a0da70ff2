#pragma once

#include <QString>

#include <cstdint>

// One statistics sample of the received stream. A new snapshot holds the empty values below; every
// screen and the session log print its values through the display helpers, so they read the same
// everywhere. Numbers always use a dot as decimal mark; only framesReceivedString() groups digits
// the way the user's locale does.
struct StatsSnapshot {
    int64_t resolutionWidth = 0;
    int64_t resolutionHeight = 0;
    double fps = 0;
    QString videoCodec = none();
    QString audioCodec = none();
    double videoBitrateMbps = 0;
    int64_t framesReceived = 0;
    int64_t framesDecoded = 0;
    int64_t framesDropped = 0;
    int64_t packetsReceived = 0;
    int64_t packetsLost = 0;
    double packetLossPercent = 0;
    double jitterMs = 0;
    double rttMs = 0;
    QString candidateType = none();
    int64_t audioPacketsLost = 0;
    double audioBitrateKbps = 0;
    double videoTotalMB = 0;
    double audioTotalMB = 0;
    double audioLevelDb = kNoAudioLevelDb;
    double streamDurationSeconds = 0;
    // Filled by the owner of the picture, not from the statistics report.
    int64_t bitDepth = 0;
    QString pixelFormat;
    QString colorPrimaries;
    QString transferFunction;

    // "—" (U+2014): the value is not known.
    static QString none() { return QString(QChar(0x2014)); }
    static constexpr double kNoAudioLevelDb = -100.0;

    // "1920x1080", or "—" unless both sides are at least 1.
    QString resolutionString() const;
    // "8-bit", "8-bit NV12", "10-bit · Rec.2020 PQ (HDR)", "10-bit · Rec.709 SDR".
    QString formatDescription() const;
    // "4.2 Mbps" from 1 Mbps up, else "999 kbps".
    QString videoBitrateString() const;
    // "2 (0.02%)"; "—" while no frame was received.
    QString droppedFramesString() const;
    // "12,345" with the grouping of the user's locale.
    QString framesReceivedString() const;
    // "6:51", "1:02:03".
    QString durationString() const;
    // "215.3 MB", or "1.00 GB" from 1000 MB up.
    QString videoTotalString() const;

    // printf "%.Nf" in the C locale; "—" for NaN and infinities.
    static QString fixed(double value, int decimals);
    // The value truncated to an integer in plain decimal; "—" for NaN and infinities.
    static QString truncated(double value);
};
