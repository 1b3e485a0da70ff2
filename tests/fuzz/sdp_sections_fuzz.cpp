// Remote session descriptions: their media sections, codecs and stream grouping. The input holds
// one or two descriptions separated by a NUL byte; they are applied in turn as offer and
// renegotiation, then an empty description ends every stream.

#include "FuzzCheck.h"

#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RemoteStreamSet.h"
#include "platform/rtc/SdpMediaSections.h"

#include <map>

namespace {

// Checks the parser against its own lookups. Each section's index must equal its position. Looking
// up a non-empty mid must return the first section carrying it, so a mid repeated in a later
// section still resolves to an index no greater than its own. Every codec a section lists must be
// found again by its payload type.
void checkSections(const std::vector<SdpMediaSection>& sections, const QString& sdp)
{
    for (size_t i = 0; i < sections.size(); ++i) {
        const SdpMediaSection& section = sections[i];
        fuzzCheck(section.index == static_cast<int>(i), "sections are numbered in order", sdp);
        if (!section.mid.isEmpty()) {
            const std::optional<int> found = sdpSectionIndexForMid(sections, section.mid);
            fuzzCheck(found && *found >= 0 && *found <= section.index && sections[size_t(*found)].mid == section.mid,
                      "a mid finds the first section carrying it", sdp);
        }
        for (const SdpCodec& codec : section.codecs) {
            const SdpCodec* found = section.codec(codec.payloadType);
            fuzzCheck(found && found->payloadType == codec.payloadType, "a listed payload type finds its codec", sdp);
        }
    }
}

#ifdef TAVRIX_FUZZ_INACTIVE_SECTIONS
// Making some sections inactive changes those sections' direction and nothing else the reader sees.
void checkInactiveRewrite(const std::vector<SdpMediaSection>& sections, const QString& sdp)
{
    // Only even-indexed sections are chosen, so with two or more sections the check sees both
    // rewritten and untouched ones. For example, four sections give indices 0 and 2.
    std::vector<int> indices;
    for (const SdpMediaSection& section : sections) {
        if (section.index % 2 == 0)
            indices.push_back(section.index);
    }
    const std::vector<SdpMediaSection> rewritten = parseSdpMediaSections(sdpWithInactiveSections(sdp, indices));
    fuzzCheck(rewritten.size() == sections.size(), "the rewritten offer keeps its sections", sdp);
    for (size_t i = 0; i < sections.size(); ++i) {
        // This compares by position i while the chosen indices came from section.index. The two
        // agree because checkSections has already required index to equal position.
        const QString expected = i % 2 == 0 ? QStringLiteral("inactive") : sections[i].direction;
        fuzzCheck(rewritten[i].direction == expected && rewritten[i].mid == sections[i].mid
                      && rewritten[i].codecs.size() == sections[i].codecs.size(),
                  "only the chosen sections become inactive", sdp);
    }
}
#endif

// Streams announced and ended so far, by id.
class StreamLedger {
public:
    // Removals are taken before additions, so a stream ended and announced again in one change set
    // counts as a new announcement, not a duplicate. Ending an id that is not live fails the
    // check, and so does adding an id that is already live.
    void take(const RemoteStreamSet::Changes& changes, const QString& sdp)
    {
        for (const auto& stream : changes.removed)
            fuzzCheck(live_.erase(stream->streamId()) == 1, "only a live stream ends", sdp);
        for (const auto& stream : changes.added)
            fuzzCheck(live_.emplace(stream->streamId(), stream).second, "a live stream is not announced again", sdp);
    }
    bool empty() const { return live_.empty(); }

private:
    // Keyed by stream id. Holding the shared pointers keeps each announced stream alive until its
    // removal is taken.
    std::map<QString, std::shared_ptr<RTCMediaStream>> live_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    // Without a NUL byte, second stays a null QString and the loop skips it, so only one
    // description is applied.
    const qsizetype split = input.indexOf('\0');
    const QString first = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));

    RemoteStreamSet streams;
    StreamLedger ledger;
    for (const QString& sdp : {first, second}) {
        if (sdp.isNull())
            continue;
        const std::vector<SdpMediaSection> sections = parseSdpMediaSections(sdp);
        checkSections(sections, sdp);
#ifdef TAVRIX_FUZZ_INACTIVE_SECTIONS
        checkInactiveRewrite(sections, sdp);
#endif
        ledger.take(streams.apply(sections), sdp);
        for (const SdpMediaSection& section : sections) {
            // A section with no codecs is bound with payload type -1.
            const int payloadType = section.codecs.empty() ? -1 : section.codecs.front().payloadType;
            // A refused binding is not checked further. A granted one must carry exactly one
            // track: audio for an "audio" section, and video for any other kind.
            const std::optional<RemoteStreamSet::Binding> binding = streams.bind(section.mid, section.kind, payloadType);
            if (!binding)
                continue;
            const bool audio = section.kind == QLatin1String("audio");
            fuzzCheck(audio ? binding->audio && !binding->video : binding->video && !binding->audio,
                      "a binding carries one track of the asked kind", sdp);
        }
    }
    // An empty section list ends every stream. The ledger must then be empty, so each stream
    // announced across both descriptions must have been removed exactly once.
    ledger.take(streams.apply({}), QStringLiteral("(empty description)"));
    fuzzCheck(ledger.empty(), "an empty description ends every stream", QString::fromUtf8(input));
    return 0;
}
