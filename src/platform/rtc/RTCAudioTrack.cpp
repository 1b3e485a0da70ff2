#include "platform/rtc/RTCAudioTrack.h"

std::shared_ptr<RTCAudioTrack> RTCAudioTrack::create(const QString& trackId, std::shared_ptr<RTCAudioSource> source)
{
    return std::shared_ptr<RTCAudioTrack>(new RTCAudioTrack(trackId, std::move(source)));
}

RTCAudioTrack::RTCAudioTrack(const QString& trackId, std::shared_ptr<RTCAudioSource> source)
    : RTCMediaStreamTrack(kRTCMediaStreamTrackKindAudio, trackId)
    , source_(source ? std::move(source) : std::make_shared<RTCAudioSource>(QStringLiteral("RTCAudioSource")))
{
}
