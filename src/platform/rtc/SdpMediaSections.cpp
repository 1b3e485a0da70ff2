/*
 * Reads from an SDP text the parts the engine needs, and rewrites section directions in place.
 * parseSdpMediaSections walks the lines once, opening a section at each m= line and attaching the
 * a= lines that follow to the latest section. Attributes before the first m= line only set a
 * session direction that every section starts with. sdpWithInactiveSections counts sections the
 * same way, so its indices match SdpMediaSection::index. The other helpers look up a codec or a
 * section by id, or reduce a description to its ICE and DTLS identity lines.
 */
#include "platform/rtc/SdpMediaSections.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// The four direction values; an a= line equal to one of them sets a direction, at session or
// section level.
const QStringList& directions()
{
    static const QStringList list{QStringLiteral("sendrecv"), QStringLiteral("sendonly"), QStringLiteral("recvonly"),
                                  QStringLiteral("inactive")};
    return list;
}

// The value is "<stream> [<track>]": "- t1" gives an empty stream id and track "t1". An empty
// value changes nothing, and a lone stream id keeps any earlier trackId.
void applyMsid(SdpMediaSection& section, const QString& value)
{
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    section.streamId = parts[0] == QLatin1String("-") ? QString() : parts[0];
    if (parts.size() > 1)
        section.trackId = parts[1];
}

} // namespace

// A rejected section (port 0, not bundle-only) counts as not sending, whatever its direction says.
bool SdpMediaSection::writerSends() const
{
    return !isRejected() && (direction == QLatin1String("sendrecv") || direction == QLatin1String("sendonly"));
}

// Returns the first codec listed with this payload type, or null.
const SdpCodec* SdpMediaSection::codec(int payloadType) const
{
    for (const SdpCodec& c : codecs) {
        if (c.payloadType == payloadType)
            return &c;
    }
    return nullptr;
}

std::vector<SdpMediaSection> parseSdpMediaSections(const QString& sdp)
{
    std::vector<SdpMediaSection> sections;
    QString sessionDirection = QStringLiteral("sendrecv");
    bool haveMsidAttribute = false;
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    for (const QString& rawLine : sdp.split(lineBreak)) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            const QStringList fields = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            SdpMediaSection section;
            section.index = int(sections.size());
            section.kind = fields.value(0);
            // The port field may carry a count, as in "9/2"; only the part before the slash is
            // kept. An unreadable port gives 0, which makes the section rejected unless it is
            // bundle-only.
            section.port = fields.value(1).section(QLatin1Char('/'), 0, 0).toInt();
            section.direction = sessionDirection;
            // Fields from the fourth on are formats: "video 9 UDP/TLS/RTP/SAVPF 96 97" gives
            // codecs 96 and 97, unnamed until their rtpmap lines; non-numeric formats are skipped.
            for (int i = 3; i < fields.size(); ++i) {
                bool ok = false;
                const int pt = fields[i].toInt(&ok);
                if (ok) {
                    SdpCodec codec;
                    codec.payloadType = pt;
                    section.codecs.push_back(codec);
                }
            }
            sections.push_back(section);
            // Reset per section, so an a=msid line of an earlier section does not block this
            // section's ssrc msid lines.
            haveMsidAttribute = false;
            continue;
        }
        if (!line.startsWith(QLatin1String("a=")))
            continue;
        const QString attribute = line.mid(2);
        // Only direction attributes matter before the first m= line.
        if (sections.empty()) {
            if (directions().contains(attribute))
                sessionDirection = attribute;
            continue;
        }
        SdpMediaSection& section = sections.back();
        if (directions().contains(attribute)) {
            section.direction = attribute;
        } else if (attribute == QLatin1String("bundle-only")) {
            section.bundleOnly = true;
        } else if (attribute.startsWith(QLatin1String("mid:"))) {
            section.mid = attribute.mid(4).trimmed();
        } else if (attribute.startsWith(QLatin1String("msid:"))) {
            applyMsid(section, attribute.mid(5));
            haveMsidAttribute = true;
        } else if (attribute.startsWith(QLatin1String("ssrc:"))) {
            // "ssrc:<id> msid:<stream> <track>" counts only when no a=msid line is present.
            const int msid = attribute.indexOf(QLatin1String(" msid:"));
            // An a=msid line coming after this one still overwrites what it set.
            if (msid > 0 && !haveMsidAttribute)
                applyMsid(section, attribute.mid(msid + 6));
        } else if (attribute.startsWith(QLatin1String("rtpmap:"))) {
            // "rtpmap:111 opus/48000/2" gives name "opus", clock rate 48000 and 2 channels; a
            // missing channel count reads 0, and a payload type absent from the m-line is ignored.
            const int space = attribute.indexOf(QLatin1Char(' '));
            const int pt = attribute.mid(7, space - 7).toInt();
            const QStringList parts = attribute.mid(space + 1).split(QLatin1Char('/'));
            for (SdpCodec& codec : section.codecs) {
                if (codec.payloadType == pt) {
                    codec.encodingName = parts.value(0);
                    codec.clockRate = parts.value(1).toInt();
                    codec.channels = parts.value(2).toInt();
                }
            }
        } else if (attribute.startsWith(QLatin1String("fmtp:"))) {
            // An fmtp line with no parameters after the payload type is skipped.
            const int space = attribute.indexOf(QLatin1Char(' '));
            if (space < 0)
                continue;
            const int pt = attribute.mid(5, space - 5).toInt();
            for (SdpCodec& codec : section.codecs) {
                if (codec.payloadType == pt)
                    codec.fmtp = attribute.mid(space + 1).trimmed();
            }
        }
    }
    return sections;
}

QString sdpWithInactiveSections(const QString& sdp, const std::vector<int>& indices)
{
    // With no sections asked for, the text comes back unchanged.
    if (indices.empty())
        return sdp;
    // Sections are counted the way parseSdpMediaSections reads them (lines trimmed, "\r\n" or "\n");
    // every line keeps its own ending.
    const QString lineBreak = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const auto wanted = [&](int index) { return std::find(indices.begin(), indices.end(), index) != indices.end(); };
    QString out;
    out.reserve(sdp.size() + 16 * qsizetype(indices.size()));
    int index = -1;
    bool directionWritten = false;
    // A section without a direction gets one at its end; the text's last line keeps its lack of a break.
    const auto closeSection = [&](bool atEnd) {
        // Nothing is added before the first m= line, for a section not asked for, or when a
        // direction line of the section was already replaced.
        if (index < 0 || !wanted(index) || directionWritten)
            return;
        // Starts the added line on a line of its own when the previous raw line had no break.
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
            out += lineBreak;
        out += QStringLiteral("a=inactive");
        // At the text's end a break follows only when the original ended with one.
        if (!atEnd || sdp.endsWith(QLatin1Char('\n')))
            out += lineBreak;
    };
    qsizetype start = 0;
    while (start < sdp.size()) {
        // Each raw line includes its "\n" and any "\r" before it, so appending it unchanged keeps
        // the original endings.
        qsizetype end = sdp.indexOf(QLatin1Char('\n'), start);
        end = end < 0 ? sdp.size() : end + 1;
        const QStringView rawLine = QStringView(sdp).mid(start, end - start);
        const QStringView line = rawLine.trimmed();
        start = end;
        if (line.startsWith(QLatin1String("m="))) {
            closeSection(false);
            ++index;
            directionWritten = false;
        } else if (index >= 0 && wanted(index) && line.startsWith(QLatin1String("a=")) && directions().contains(line.mid(2).trimmed().toString())) {
            if (!directionWritten) {
                out += QStringLiteral("a=inactive");
                out += rawLine.mid((line.data() - rawLine.data()) + line.size());
            }
            directionWritten = true;
            continue;
        }
        out += rawLine;
    }
    closeSection(true);
    return out;
}

std::optional<int> sdpSectionIndexForMid(const std::vector<SdpMediaSection>& sections, const QString& mid)
{
    for (const SdpMediaSection& section : sections) {
        // Sections without a mid never match, even when mid is empty.
        if (!section.mid.isEmpty() && section.mid == mid)
            return section.index;
    }
    return std::nullopt;
}

QString sdpRemotePeerIdentity(const QString& sdp)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    QStringList values;
    for (const QString& rawLine : sdp.split(lineBreak)) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1String("a=ice-ufrag:")) || line.startsWith(QLatin1String("a=ice-pwd:"))
            || line.startsWith(QLatin1String("a=fingerprint:")))
            values.append(line.mid(2));
    }
    // Sorting and dropping duplicates make two descriptions with the same credentials and
    // fingerprints give equal strings, whatever their line order or per-section repetition.
    values.removeDuplicates();
    values.sort();
    return values.join(QLatin1Char('\n'));
}
