/*
 * Merges webrtcbin's statistics with the engine's own counters into one report. Entries of the
 * replaced types are dropped, and the rest are copied with the report's timestamp. Each received
 * branch then fills or creates the inbound-rtp entry of its SSRC, tags the remote-outbound-rtp
 * entries of that SSRC, and adds a codec entry. Last, a selected candidate pair, when given, adds
 * pair and candidate entries, and every transport entry is linked to it.
 */
#include "platform/rtc/StatsReportBuilder.h"

namespace {

const QString kInboundRtp = QStringLiteral("inbound-rtp");

// Types this builder makes itself from engine data; webrtcbin's entries of these types are
// dropped.
bool isReplacedType(const QString& type)
{
    return type == QLatin1String("codec") || type == QLatin1String("candidate-pair") || type == QLatin1String("local-candidate")
        || type == QLatin1String("remote-candidate") || type == QLatin1String("outbound-rtp");
}

// Mid "0" and payload type 111 give "RTCCodec_0_111"; branches sharing mid and payload type share
// this id.
QString codecId(const ReceivedStreamInfo& stream)
{
    return QStringLiteral("RTCCodec_%1_%2").arg(stream.mid).arg(stream.payloadType);
}

// Fills a key only when absent, so a figure webrtcbin already reported is kept.
void setDefault(QVariantMap& values, const QString& key, const QVariant& value)
{
    if (!values.contains(key))
        values.insert(key, value);
}

RTCStatistics candidateEntry(const QString& id, const QString& type, const StatsCandidateInput& candidate, int64_t timestampUs)
{
    RTCStatistics entry{id, type, timestampUs, {}};
    entry.values.insert(QStringLiteral("candidateType"), candidate.candidateType);
    entry.values.insert(QStringLiteral("address"), candidate.address);
    entry.values.insert(QStringLiteral("port"), qint64(candidate.port));
    entry.values.insert(QStringLiteral("protocol"), candidate.protocol);
    return entry;
}

// Seconds from 1900 (NTP) to 1970.
constexpr double kNtpToUnixSeconds = 2'208'988'800.0;

// webrtcbin gives the sender-report time as NTP seconds; the report holds ms since 1970. A time
// before 1970 is no time at all (no sender report yet) and is left out.
void convertRemoteTimestamp(QVariantMap& values)
{
    // A sender-report time of 2,208,988,801.5 NTP seconds becomes (2,208,988,801.5 −
    // 2,208,988,800) × 1000 = 1500 ms.
    const auto it = values.find(QStringLiteral("remoteTimestamp"));
    if (it == values.end())
        return;
    const double ntpSeconds = it->toDouble();
    // Zero, or any value up to the 1900–1970 offset, removes the key.
    if (ntpSeconds > kNtpToUnixSeconds)
        *it = (ntpSeconds - kNtpToUnixSeconds) * 1000.0;
    else
        values.erase(it);
}

QString candidateId(const QString& role, const StatsCandidateInput& candidate)
{
    // Role "local", address a and port 5000 give "RTCIceCandidate_local_a_5000"; the same address
    // and port under both roles still get distinct ids.
    return QStringLiteral("RTCIceCandidate_%1_%2_%3").arg(role, candidate.address).arg(candidate.port);
}

} // namespace

// Each dash is dropped and the next character uppercased; consecutive dashes uppercase only the
// character after the last one ("a--b" gives "aB"), and a trailing dash just disappears.
QString statsCamelCase(const QString& dashedName)
{
    QString result;
    result.reserve(dashedName.size());
    bool upper = false;
    for (const QChar c : dashedName) {
        if (c == QLatin1Char('-')) {
            upper = true;
            continue;
        }
        result.append(upper ? c.toUpper() : c);
        upper = false;
    }
    return result;
}

RTCStatisticsReport buildStatisticsReport(int64_t timestampUs, const std::vector<RTCStatistics>& engineEntries,
                                          const std::vector<StatsBranchInput>& branches,
                                          const std::optional<StatsSelectedPairInput>& selectedPair)
{
    RTCStatisticsReport report;
    report.timestamp_us = timestampUs;
    for (const RTCStatistics& entry : engineEntries) {
        // Entries without an id are skipped, since the report is keyed by id.
        if (isReplacedType(entry.type) || entry.id.isEmpty())
            continue;
        RTCStatistics copy = entry;
        copy.timestamp_us = timestampUs;
        if (copy.type == QLatin1String("remote-outbound-rtp"))
            convertRemoteTimestamp(copy.values);
        report.statistics.insert(copy.id, copy);
    }

    for (const StatsBranchInput& branch : branches) {
        const ReceivedStreamInfo& stream = branch.stream;
        const qint64 ssrc = qint64(stream.ssrc);
        RTCStatistics* inbound = nullptr;
        for (auto it = report.statistics.begin(); it != report.statistics.end(); ++it) {
            // The SSRC is widened to a signed 64-bit value on both sides, so SSRCs above 2^31
            // still compare as the same positive number.
            if (it->type == kInboundRtp && it->values.value(QStringLiteral("ssrc")).toLongLong() == ssrc) {
                inbound = &*it;
                break;
            }
        }
        if (!inbound) {
            // Without a webrtcbin entry, a video stream of SSRC 1234 gets
            // "RTCInboundRTPVideoStream_1234"; any kind other than "video" is labelled Audio.
            const QString id = QStringLiteral("RTCInboundRTP%1Stream_%2").arg(stream.kind == QLatin1String("video") ? QStringLiteral("Video") : QStringLiteral("Audio")).arg(stream.ssrc);
            inbound = &*report.statistics.insert(id, RTCStatistics{id, kInboundRtp, timestampUs, {}});
            inbound->values.insert(QStringLiteral("ssrc"), ssrc);
        }
        QVariantMap& values = inbound->values;
        // kind, mid and codecId always come from the engine, over whatever webrtcbin wrote.
        values.insert(QStringLiteral("kind"), stream.kind);
        values.insert(QStringLiteral("mid"), stream.mid);
        values.insert(QStringLiteral("codecId"), codecId(stream));
        // Zero defaults keep the packet fields present in an entry made here, without hiding
        // figures webrtcbin reported.
        setDefault(values, QStringLiteral("bytesReceived"), quint64(0));
        setDefault(values, QStringLiteral("packetsReceived"), quint64(0));
        setDefault(values, QStringLiteral("packetsLost"), qint64(0));
        setDefault(values, QStringLiteral("jitter"), 0.0);
        const ReceiveBranchCounters& counters = branch.counters;
        if (stream.kind == QLatin1String("video")) {
            values.insert(QStringLiteral("framesReceived"), qint64(counters.framesReceived));
            values.insert(QStringLiteral("framesDecoded"), qint64(counters.framesDecoded));
            values.insert(QStringLiteral("framesDropped"), qint64(counters.framesDropped));
            values.insert(QStringLiteral("framesPerSecond"), counters.framesPerSecond);
            // Dimensions are reported only once both are known.
            if (counters.frameWidth > 0 && counters.frameHeight > 0) {
                values.insert(QStringLiteral("frameWidth"), qint64(counters.frameWidth));
                values.insert(QStringLiteral("frameHeight"), qint64(counters.frameHeight));
            }
        } else {
            // A negative level means unknown and is left out.
            if (counters.audioLevel >= 0)
                values.insert(QStringLiteral("audioLevel"), counters.audioLevel);
            values.insert(QStringLiteral("totalSamplesReceived"), qint64(counters.samplesReceived));
        }
        // Every remote-outbound-rtp entry of this SSRC is tagged with the stream's kind and codec,
        // tying the remote sender report to the codec entry below.
        for (auto it = report.statistics.begin(); it != report.statistics.end(); ++it) {
            if (it->type == QLatin1String("remote-outbound-rtp") && it->values.value(QStringLiteral("ssrc")).toLongLong() == ssrc) {
                it->values.insert(QStringLiteral("kind"), stream.kind);
                it->values.insert(QStringLiteral("codecId"), codecId(stream));
            }
        }

        const QString id = codecId(stream);
        RTCStatistics codec{id, QStringLiteral("codec"), timestampUs, {}};
        // The remote description's rtpmap name wins over webrtcbin's: kind "audio" with name
        // "opus" gives "audio/opus".
        const QString name = branch.sdpEncodingName.isEmpty() ? stream.encodingName : branch.sdpEncodingName;
        codec.values.insert(QStringLiteral("mimeType"), stream.kind + QLatin1Char('/') + name);
        codec.values.insert(QStringLiteral("payloadType"), qint64(stream.payloadType));
        // Clock rate and channels are left out when webrtcbin gave 0.
        if (stream.clockRate > 0)
            codec.values.insert(QStringLiteral("clockRate"), qint64(stream.clockRate));
        if (stream.channels > 0)
            codec.values.insert(QStringLiteral("channels"), qint64(stream.channels));
        if (!branch.sdpFmtp.isEmpty())
            codec.values.insert(QStringLiteral("sdpFmtpLine"), branch.sdpFmtp);
        report.statistics.insert(id, codec);
    }

    if (selectedPair) {
        const QString localId = candidateId(QStringLiteral("local"), selectedPair->local);
        const QString remoteId = candidateId(QStringLiteral("remote"), selectedPair->remote);
        const QString pairId = QStringLiteral("RTCIceCandidatePair_%1_%2").arg(localId, remoteId);
        RTCStatistics pair{pairId, QStringLiteral("candidate-pair"), timestampUs, {}};
        // The selected pair is always reported as succeeded and nominated; its id joins both
        // candidate ids.
        pair.values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
        pair.values.insert(QStringLiteral("nominated"), true);
        pair.values.insert(QStringLiteral("localCandidateId"), localId);
        pair.values.insert(QStringLiteral("remoteCandidateId"), remoteId);
        // Round-trip time appears only when it was measured.
        if (selectedPair->currentRoundTripTime)
            pair.values.insert(QStringLiteral("currentRoundTripTime"), *selectedPair->currentRoundTripTime);
        report.statistics.insert(pairId, pair);
        report.statistics.insert(localId, candidateEntry(localId, QStringLiteral("local-candidate"), selectedPair->local, timestampUs));
        report.statistics.insert(remoteId, candidateEntry(remoteId, QStringLiteral("remote-candidate"), selectedPair->remote, timestampUs));
        // Every transport entry points at this pair; without a selected pair, no transport gets
        // selectedCandidatePairId from here.
        for (auto it = report.statistics.begin(); it != report.statistics.end(); ++it) {
            if (it->type == QLatin1String("transport"))
                it->values.insert(QStringLiteral("selectedCandidatePairId"), pairId);
        }
    }
    return report;
}
