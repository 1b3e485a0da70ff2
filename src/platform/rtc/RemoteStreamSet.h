#pragma once

// The remote streams and tracks of a peer connection, as its remote descriptions announce them
// (not for use outside this folder). Not thread-safe: the engine guards it.

#include "platform/rtc/SdpMediaSections.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class RTCAudioTrack;
class RTCMediaStream;
class RTCVideoTrack;

class RemoteStreamSet {
public:
    struct Changes {
        std::vector<std::shared_ptr<RTCMediaStream>> added;
        std::vector<std::shared_ptr<RTCMediaStream>> removed;
    };
    struct Binding {
        QString mid;
        std::shared_ptr<RTCVideoTrack> video;
        std::shared_ptr<RTCAudioTrack> audio;
    };

    // Takes a new remote description: every audio or video section the remote side sends becomes a
    // track (kept across descriptions by mid), grouped into streams by stream id ("default" when
    // the section names none).
    Changes apply(const std::vector<SdpMediaSection>& sections);
    const std::vector<SdpMediaSection>& sections() const { return sections_; }

    // The track for a stream that arrived for section mid with this kind and payload type. With
    // bundle, webrtcbin can name the wrong section; the stream's own kind and payload type then
    // pick the first section of that kind, not yet bound, that carries the payload type.
    // Each section is bound once.
    std::optional<Binding> bind(const QString& mid, const QString& kind, int payloadType);
    // Forgets which sections are bound, keeping streams and tracks: a new remote peer's streams
    // bind to them afresh.
    void releaseBindings() { boundMids_.clear(); }

private:
    struct Track {
        QString kind;
        QString streamId;
        std::shared_ptr<RTCVideoTrack> video;
        std::shared_ptr<RTCAudioTrack> audio;
    };

    std::vector<SdpMediaSection> sections_;
    std::map<QString, std::shared_ptr<RTCMediaStream>> streams_;
    std::map<QString, Track> tracksByMid_;
    std::set<QString> boundMids_;
};
