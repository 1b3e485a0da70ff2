#pragma once

// Builds the statistics report of a peer connection from what webrtcbin reports and the engine's
// own counters, under the W3C names (not for use outside this folder).
//
// Taken from webrtcbin: inbound-rtp packet, byte, loss and jitter figures, remote-outbound-rtp,
// transport and peer-connection entries. Made here: kind, mid and codecId of every received stream,
// its decode counters (framesReceived/Decoded/Dropped, frameWidth/Height, framesPerSecond) or audio
// level, the codec entries (mimeType from the remote description), and the selected candidate pair
// with its local and remote candidates. webrtcbin's own codec, candidate and outbound entries are
// left out: in this engine they carry wrong kinds, empty codecs and swapped candidate roles.

#include "platform/rtc/ReceivedStreamInfo.h"
#include "platform/rtc/RTCStatisticsReport.h"

#include <optional>
#include <vector>

struct StatsBranchInput {
    ReceivedStreamInfo stream;
    ReceiveBranchCounters counters;
    QString sdpEncodingName; // rtpmap name as the remote description writes it; empty when unknown
    QString sdpFmtp;
};

struct StatsCandidateInput {
    QString candidateType; // "host", "srflx", "prflx", "relay"
    QString address;
    int port = 0;
    QString protocol;      // "udp" or "tcp"
};

struct StatsSelectedPairInput {
    StatsCandidateInput local;
    StatsCandidateInput remote;
    std::optional<double> currentRoundTripTime; // seconds
};

RTCStatisticsReport buildStatisticsReport(int64_t timestampUs, const std::vector<RTCStatistics>& engineEntries,
                                          const std::vector<StatsBranchInput>& branches,
                                          const std::optional<StatsSelectedPairInput>& selectedPair);

// "packets-received" -> "packetsReceived".
QString statsCamelCase(const QString& dashedName);
