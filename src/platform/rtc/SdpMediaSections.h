#pragma once

// What the engine reads from session descriptions: the media sections, their ids, directions,
// stream grouping and codecs (not for use outside this folder).

#include <QString>

#include <optional>
#include <vector>

struct SdpCodec {
    int payloadType = -1;
    QString encodingName; // as written ("VP8", "opus", "H264")
    int clockRate = 0;
    int channels = 0;     // 0 when not given
    QString fmtp;         // parameters after "a=fmtp:<pt> ", empty when none
};

struct SdpMediaSection {
    int index = 0;
    QString kind;       // "audio", "video", "application", ...
    int port = 0;
    bool bundleOnly = false;
    QString mid;        // empty when the section has none
    QString direction;  // "sendrecv", "sendonly", "recvonly" or "inactive"
    QString streamId;   // from a=msid or a=ssrc ... msid:, empty when none (or "-")
    QString trackId;
    std::vector<SdpCodec> codecs; // in m-line order

    bool isRejected() const { return port == 0 && !bundleOnly; }
    // The side that wrote the description sends media in this section.
    bool writerSends() const;
    const SdpCodec* codec(int payloadType) const;
};

std::vector<SdpMediaSection> parseSdpMediaSections(const QString& sdp);
// The description with the sections of these indices made inactive: their direction attribute
// replaced, or added at the section's end when it has none.
QString sdpWithInactiveSections(const QString& sdp, const std::vector<int>& indices);
// Who wrote the description, as ICE and DTLS see it: its ICE credentials and certificate
// fingerprints (each value once, in a fixed order). Empty when the description names none.
QString sdpRemotePeerIdentity(const QString& sdp);
// Index of the section with this mid, or none.
std::optional<int> sdpSectionIndexForMid(const std::vector<SdpMediaSection>& sections, const QString& mid);
