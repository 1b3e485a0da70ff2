// Signalling from the media servers: the WebSocket JSON records (command, then the offer with its
// candidates) and the media room's protobuf messages. The first byte picks which, the rest is the message.

#include "FuzzCheck.h"

#include "platform/mediaroom/MediaRoomSignal.h"
#include "session/WebRtcSignalTypes.h"

#include <google/protobuf/stubs/logging.h>

namespace {

template <class T>
void checkDecoded(const Decoded<T>& decoded, const QByteArray& json)
{
    fuzzCheck(decoded.value.has_value() == decoded.error.isEmpty(), "a record decodes exactly when there is no error",
              QString::fromUtf8(json) + QStringLiteral(" / ") + decoded.error);
}

// As the driver reads a text from the signalling socket.
void readSignallingText(const QByteArray& json)
{
    using Types = WebRtcSignalTypes;
    const Decoded<Types::SignalCommand> command = Types::SignalCommand::decode(json);
    checkDecoded(command, json);
    const Decoded<Types::SignalOffer> offer = Types::SignalOffer::decode(json);
    checkDecoded(offer, json);
    if (!offer.value)
        return;
    fuzzCheck(offer.value->sdp.type == QLatin1String("offer") || offer.value->sdp.type == QLatin1String("answer"),
              "an offer's description is an offer or an answer", QString::fromUtf8(json));
    for (const Types::Candidate& candidate : offer.value->candidates)
        Types::isRelayCandidate(candidate.candidate.value_or(QString()));
    // Our answer mirrors the offer's Opus line; no plain one may stay behind.
    const QString rewritten = Types::rewriteOpusForStereo(offer.value->sdp.sdp);
    fuzzCheck(!rewritten.contains(Types::kOpusFormatLine), "every plain Opus line asks for stereo", offer.value->sdp.sdp);
}

void readMediaRoomMessage(const QByteArray& bytes)
{
    const std::optional<MediaRoomSignal::Response> response = MediaRoomSignal::decodeResponse(bytes);
    if (!response)
        return;
    // What the client writes back to such messages must encode whatever came in.
    if (response->kind == MediaRoomSignal::Response::Kind::offer)
        MediaRoomSignal::encodeAnswer(response->offer);
    if (response->kind == MediaRoomSignal::Response::Kind::trickle)
        MediaRoomSignal::encodeTrickle(response->trickle);
    if (response->kind == MediaRoomSignal::Response::Kind::leave)
        MediaRoomSignal::encodeLeave(response->leave);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refused messages are expected here; protobuf's complaints about them only slow the run.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray message = fuzzBytes(data + 1, size - 1);
    if (data[0] % 2 == 0)
        readSignallingText(message);
    else
        readMediaRoomMessage(message);
    return 0;
}
