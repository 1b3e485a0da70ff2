/*
 * Keeps the remote streams and tracks of a peer connection in step with its remote descriptions,
 * and hands tracks to arriving RTP streams. apply rebuilds the stream map and the mid-to-track map
 * from each new section list. It reuses a track when its mid keeps its kind, and a stream when its
 * id stays, then reports which streams appeared or went away. bind then claims one section's track
 * per arriving stream. It records the mid in boundMids_, so no second stream can take it until
 * releaseBindings clears the set.
 */
#include "platform/rtc/RemoteStreamSet.h"

#include "platform/rtc/RTCMediaStream.h"

RemoteStreamSet::Changes RemoteStreamSet::apply(const std::vector<SdpMediaSection>& sections)
{
    sections_ = sections;
    std::map<QString, std::shared_ptr<RTCMediaStream>> streams;
    std::map<QString, Track> tracks;
    for (const SdpMediaSection& section : sections) {
        const bool audio = section.kind == QLatin1String("audio");
        if ((!audio && section.kind != QLatin1String("video")) || !section.writerSends())
            continue;
        // A section without a mid is keyed by its position: a third section (index 2) with no mid
        // becomes "2", and its track id then defaults to "video_2" or "audio_2".
        const QString mid = section.mid.isEmpty() ? QString::number(section.index) : section.mid;
        const QString streamId = section.streamId.isEmpty() ? QStringLiteral("default") : section.streamId;
        const QString trackId = section.trackId.isEmpty() ? section.kind + QLatin1Char('_') + mid : section.trackId;
        Track track;
        // A track is reused only when the same mid still carries the same kind; a section that
        // switches kind at one mid starts from an empty track and so gets new track objects.
        const auto known = tracksByMid_.find(mid);
        if (known != tracksByMid_.end() && known->second.kind == section.kind)
            track = known->second;
        track.kind = section.kind;
        track.streamId = streamId;
        // Tracks are made once and then kept, so the audio source's label names the first listed
        // codec of the description that created it, e.g. "RTCAudioSource(remote, mid 0,
        // opus/48000)".
        if (audio && !track.audio) {
            const SdpCodec* codec = section.codecs.empty() ? nullptr : &section.codecs.front();
            const QString codecText = codec ? QStringLiteral(", %1/%2").arg(codec->encodingName).arg(codec->clockRate) : QString();
            track.audio = RTCAudioTrack::create(
                trackId, std::make_shared<RTCAudioSource>(QStringLiteral("RTCAudioSource(remote, mid %1%2)").arg(mid, codecText)));
        } else if (!audio && !track.video) {
            track.video = RTCVideoTrack::create(trackId);
        }
        // The first section of a stream id in this description takes the previous description's
        // stream of that id, or a new one; later sections with the same id share it.
        auto& stream = streams[streamId];
        if (!stream) {
            const auto existing = streams_.find(streamId);
            stream = existing != streams_.end() ? existing->second : std::make_shared<RTCMediaStream>(streamId);
        }
        if (track.audio)
            stream->addAudioTrack(track.audio);
        if (track.video)
            stream->addVideoTrack(track.video);
        tracks[mid] = track;
    }
    // Tracks that are no longer sent, or moved to another stream, leave their old stream.
    for (const auto& [mid, track] : tracksByMid_) {
        const auto now = tracks.find(mid);
        // A track still in the same stream stays attached; one whose stream changed was already
        // added to its new stream above.
        if (now != tracks.end() && now->second.streamId == track.streamId)
            continue;
        const auto stream = streams_.find(track.streamId);
        if (stream == streams_.end())
            continue;
        if (track.audio)
            stream->second->removeAudioTrack(track.audio);
        if (track.video)
            stream->second->removeVideoTrack(track.video);
    }
    Changes changes;
    // Added and removed are judged by stream id alone: a surviving stream whose tracks changed
    // appears in neither list.
    for (const auto& [id, stream] : streams) {
        if (!streams_.count(id))
            changes.added.push_back(stream);
    }
    for (const auto& [id, stream] : streams_) {
        if (!streams.count(id))
            changes.removed.push_back(stream);
    }
    // Replacing both maps drops the tracks of sections no longer sent; boundMids_ is left as it
    // was.
    streams_ = std::move(streams);
    tracksByMid_ = std::move(tracks);
    return changes;
}

std::optional<RemoteStreamSet::Binding> RemoteStreamSet::bind(const QString& mid, const QString& kind, int payloadType)
{
    QString chosen;
    const auto named = tracksByMid_.find(mid);
    // The named mid wins when its track has the stream's kind and is still unbound; otherwise
    // sections are scanned in description order.
    if (named != tracksByMid_.end() && named->second.kind == kind && !boundMids_.count(mid)) {
        chosen = mid;
    } else {
        for (const SdpMediaSection& section : sections_) {
            // Two sections may name one mid; its track must still be of the stream's kind.
            const auto track = tracksByMid_.find(section.mid);
            if (section.kind == kind && section.codec(payloadType) && track != tracksByMid_.end() && track->second.kind == kind
                && !boundMids_.count(section.mid)) {
                chosen = section.mid;
                break;
            }
        }
    }
    // The scan looks tracks up by section.mid, so it never picks a section whose mid is empty,
    // because apply stored that track under its index; chosen then stays empty and no binding is
    // made.
    const auto track = tracksByMid_.find(chosen);
    if (chosen.isEmpty() || track == tracksByMid_.end())
        return std::nullopt;
    // From here on, later bind calls skip this mid until releaseBindings.
    boundMids_.insert(chosen);
    return Binding{chosen, track->second.video, track->second.audio};
}
