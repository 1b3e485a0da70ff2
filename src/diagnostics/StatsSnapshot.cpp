/*
 * Turns one statistics sample into display text. Every decimal number goes through fixed(), which
 * formats with std::to_chars, so the decimal mark is a dot whatever the locale. NaN and infinities
 * become the none() dash. Bit rate, total size and duration choose their unit or layout from the
 * size of the value.
 */
#include "diagnostics/StatsSnapshot.h"

#include <QLocale>

#include <charconv>
#include <cmath>

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// Whole seconds of a finite, non-negative duration, kept within 64 bits.
int64_t wholeSeconds(double seconds)
{
    // Zero and negative durations read as 0. The only caller rejects NaN and infinities before
    // calling this.
    if (seconds <= 0)
        return 0;
    // 9e18 is below the int64 maximum (about 9.22e18), so the cast cannot overflow; anything
    // larger is clamped to 9e18.
    if (seconds >= 9.0e18)
        return int64_t(9'000'000'000'000'000'000);
    return int64_t(seconds);
}

QString twoDigits(int64_t value)
{
    // Pads to at least two characters: 5 gives "05", while 59 and 123 are unchanged.
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString StatsSnapshot::fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return none();
    // to_chars formats in the C locale whatever the process locale is, rounding as printf does.
    char text[400];
    // 400 characters hold any double in fixed notation with a few decimals, since the largest
    // double has 309 integer digits. If the text does not fit, to_chars reports an error and the
    // result is the dash.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return none();
    return QString::fromLatin1(text, result.ptr - text);
}

QString StatsSnapshot::truncated(double value)
{
    if (!std::isfinite(value))
        return none();
    // Truncates toward zero before formatting with no decimals: -2.7 gives "-2" and 3.9 gives "3".
    return fixed(std::trunc(value), 0);
}

QString StatsSnapshot::resolutionString() const
{
    if (resolutionWidth < 1 || resolutionHeight < 1)
        return none();
    return QString::number(resolutionWidth) + QLatin1Char('x') + QString::number(resolutionHeight);
}

QString StatsSnapshot::formatDescription() const
{
    // A depth of 0 or less means the owner of the picture has not filled it yet, so it counts as
    // 8-bit.
    const int64_t depth = bitDepth > 0 ? bitDepth : 8;
    const QString pixelPart = pixelFormat.isEmpty() ? QString() : QLatin1Char(' ') + pixelFormat;
    if (depth <= 8)
        return QStringLiteral("8-bit") + pixelPart;
    // Only pictures deeper than 8 bits show primaries; an empty value is shown as Rec.709.
    const QString primaries = colorPrimaries.isEmpty() ? QStringLiteral("Rec.709") : colorPrimaries;
    QString transferPart;
    if (transferFunction == QLatin1String("PQ"))
        transferPart = QStringLiteral(" PQ (HDR)");
    else if (transferFunction == QLatin1String("HLG"))
        transferPart = QStringLiteral(" HLG (HDR)");
    else if (!transferFunction.isEmpty())
        transferPart = QStringLiteral(" (HDR)");
    else
        transferPart = QStringLiteral(" SDR");
    return QString::number(depth) + QStringLiteral("-bit") + pixelPart + kMiddleDot + primaries + transferPart;
}

QString StatsSnapshot::videoBitrateString() const
{
    // Values below 1 Mbps, negatives included, are shown in kbps: 0.8 Mbps gives "800 kbps".
    if (videoBitrateMbps >= 1)
        return fixed(videoBitrateMbps, 1) + QStringLiteral(" Mbps");
    return fixed(videoBitrateMbps * 1000, 0) + QStringLiteral(" kbps");
}

QString StatsSnapshot::droppedFramesString() const
{
    if (framesReceived == 0)
        return none();
    double percent = 0;
    // Counters from a report are not trusted to be positive: no division by zero or less.
    const double total = double(framesReceived) + double(framesDropped);
    // If framesReceived is negative, percent stays 0. Example: 2 dropped and 9998 received gives a
    // total of 10000, and 2 / 10000 * 100 = 0.02, so the text is "2 (0.02%)".
    if (framesReceived >= 1 && total > 0)
        percent = double(framesDropped) / total * 100;
    return QString::number(framesDropped) + QStringLiteral(" (") + fixed(percent, 2) + QStringLiteral("%)");
}

QString StatsSnapshot::framesReceivedString() const
{
    const QString grouped = QLocale().toString(qlonglong(framesReceived));
    // Falls back to plain digits if the locale yields empty text.
    return grouped.isEmpty() ? QString::number(framesReceived) : grouped;
}

QString StatsSnapshot::durationString() const
{
    if (!std::isfinite(streamDurationSeconds))
        return none();
    const int64_t s = wholeSeconds(streamDurationSeconds);
    // Under an hour the minutes are not padded: 411 s gives "6:51". From an hour up, 3723 s gives
    // "1:02:03".
    if (s < 3600)
        return QString::number(s / 60) + QLatin1Char(':') + twoDigits(s % 60);
    return QString::number(s / 3600) + QLatin1Char(':') + twoDigits((s % 3600) / 60) + QLatin1Char(':') + twoDigits(s % 60);
}

QString StatsSnapshot::videoTotalString() const
{
    // Example: 1234.5 MB / 1000 = 1.2345, shown as "1.23 GB".
    if (videoTotalMB >= 1000)
        return fixed(videoTotalMB / 1000, 2) + QStringLiteral(" GB");
    return fixed(videoTotalMB, 1) + QStringLiteral(" MB");
}
