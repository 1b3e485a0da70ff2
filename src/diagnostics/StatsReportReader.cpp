/*
 * Turns one WebRTC statistics report into a snapshot for the overlay, plus the raw byte counts and
 * video timestamp. readStatsReport walks every entry once: the nominated candidate pair gives
 * round-trip time and route, and the inbound video and audio streams give the counters. Codec
 * entries are looked up by id afterwards. The helpers read loosely typed QVariant members, so a
 * missing or mistyped value reads as zero, false or nothing rather than failing.
 */
#include "diagnostics/StatsReportReader.h"

#include "platform/rtc/RTCStatisticsReport.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

bool isNumber(const QVariant& value)
{
    // Bool and char types count as numbers, so a flag stored as a Boolean still reads through
    // booleanValue and integerValue.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant& value)
{
    const int id = value.metaType().id();
    return id == QMetaType::Float || id == QMetaType::Double;
}

bool isUnsigned(const QVariant& value)
{
    const int id = value.metaType().id();
    return id == QMetaType::UInt || id == QMetaType::ULong || id == QMetaType::ULongLong || id == QMetaType::UShort
        || id == QMetaType::UChar;
}

// A member as a 64-bit integer: fractions are cut off, values beyond the range are clamped, and a
// missing member, a non-number or a non-finite number gives 0.
int64_t integerValue(const QVariantMap& values, const QString& key)
{
    const QVariant value = values.value(key);
    if (!isNumber(value))
        return 0;
    if (isFloating(value)) {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return 0;
        // 9.2e18 is just under the int64 maximum of about 9.223e18, so anything at or beyond it
        // clamps before the cast; e.g. 1e19 gives kInt64Max.
        if (number >= 9.2e18)
            return kInt64Max;
        if (number <= -9.2e18)
            return kInt64Min;
        return int64_t(number);
    }
    if (isUnsigned(value)) {
        const qulonglong number = value.toULongLong();
        // e.g. an unsigned 2^64-1 clamps to kInt64Max instead of turning negative.
        return number > qulonglong(kInt64Max) ? kInt64Max : int64_t(number);
    }
    return value.toLongLong();
}

double floatingValue(const QVariantMap& values, const QString& key)
{
    const QVariant value = values.value(key);
    return isNumber(value) ? value.toDouble() : 0.0;
}

bool booleanValue(const QVariantMap& values, const QString& key)
{
    const QVariant value = values.value(key);
    if (!isNumber(value))
        return false;
    return isFloating(value) ? value.toDouble() != 0.0 : value.toLongLong() != 0 || value.toULongLong() != 0;
}

std::optional<QString> textValue(const QVariantMap& values, const QString& key)
{
    const QVariant value = values.value(key);
    // Only a real string counts; a number is not turned into text.
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// The codec name of the entry id names: its MIME type without the media prefix, empty without a
// MIME type; "—" when there is no id or no such entry.
QString codecName(const RTCStatisticsReport& report, const std::optional<QString>& codecId, const QString& prefix)
{
    if (!codecId)
        return StatsSnapshot::none();
    const auto entry = report.statistics.constFind(*codecId);
    if (entry == report.statistics.constEnd())
        return StatsSnapshot::none();
    // e.g. a mimeType of video/VP8 with the prefix video/ gives VP8.
    return textValue(entry->values, QStringLiteral("mimeType")).value_or(QString()).remove(prefix);
}

} // namespace

StatsReportReading readStatsReport(const RTCStatisticsReport& report)
{
    StatsReportReading reading;
    StatsSnapshot& s = reading.snapshot;
    std::optional<QString> videoCodecId;
    std::optional<QString> audioCodecId;

    for (const RTCStatistics& entry : report.statistics) {
        const QVariantMap& v = entry.values;
        if (entry.type == QLatin1String("candidate-pair")) {
            // Only the nominated pair describes the route in use, so other pairs are skipped; when
            // several are nominated, the last one read wins.
            if (!booleanValue(v, QStringLiteral("nominated")))
                continue;
            // Seconds to milliseconds, e.g. 0.042 becomes 42.
            s.rttMs = floatingValue(v, QStringLiteral("currentRoundTripTime")) * 1000;
            if (const auto localId = textValue(v, QStringLiteral("localCandidateId"))) {
                const auto local = report.statistics.constFind(*localId);
                if (local != report.statistics.constEnd())
                    s.candidateType = textValue(local->values, QStringLiteral("candidateType")).value_or(StatsSnapshot::none());
            }
            continue;
        }
        if (entry.type != QLatin1String("inbound-rtp"))
            continue;
        const std::optional<QString> kind = textValue(v, QStringLiteral("kind"));
        // Comparing the optional with a string is false when kind is missing, so such entries are
        // skipped; with several inbound streams of one kind, the last one overwrites the others.
        if (kind == QLatin1String("video")) {
            s.resolutionWidth = integerValue(v, QStringLiteral("frameWidth"));
            s.resolutionHeight = integerValue(v, QStringLiteral("frameHeight"));
            s.fps = floatingValue(v, QStringLiteral("framesPerSecond"));
            s.framesReceived = integerValue(v, QStringLiteral("framesReceived"));
            s.framesDecoded = integerValue(v, QStringLiteral("framesDecoded"));
            s.framesDropped = integerValue(v, QStringLiteral("framesDropped"));
            s.packetsReceived = integerValue(v, QStringLiteral("packetsReceived"));
            s.packetsLost = integerValue(v, QStringLiteral("packetsLost"));
            s.jitterMs = floatingValue(v, QStringLiteral("jitter")) * 1000;
            reading.videoBytesReceived = integerValue(v, QStringLiteral("bytesReceived"));
            // Microseconds to seconds, e.g. 1,500,000 gives 1.5.
            reading.videoTimestampSeconds = double(entry.timestamp_us) / 1'000'000;
            videoCodecId = textValue(v, QStringLiteral("codecId"));
        } else if (kind == QLatin1String("audio")) {
            s.audioPacketsLost = integerValue(v, QStringLiteral("packetsLost"));
            reading.audioBytesReceived = integerValue(v, QStringLiteral("bytesReceived"));
            audioCodecId = textValue(v, QStringLiteral("codecId"));
            const double level = floatingValue(v, QStringLiteral("audioLevel"));
            // e.g. a linear level of 0.1 gives -20 dBFS; a zero or missing level leaves
            // audioLevelDb at its default instead of taking log10 of 0.
            if (level > 0)
                s.audioLevelDb = 20 * std::log10(level);
        }
    }

    s.videoCodec = codecName(report, videoCodecId, QStringLiteral("video/"));
    s.audioCodec = codecName(report, audioCodecId, QStringLiteral("audio/"));

    // "packetsLost" may be negative (duplicates), so the denominator is checked, not only the count.
    const double packetsSeen = double(s.packetsReceived) + double(s.packetsLost);
    // e.g. 990 received and 10 lost gives 10/1000 = 1%; with nothing received the default
    // percentage is kept.
    if (s.packetsReceived >= 1 && packetsSeen > 0)
        s.packetLossPercent = double(s.packetsLost) / packetsSeen * 100;

    // Decimal megabytes: 2,500,000 bytes gives 2.5.
    s.videoTotalMB = double(reading.videoBytesReceived) / 1'000'000;
    s.audioTotalMB = double(reading.audioBytesReceived) / 1'000'000;
    return reading;
}
