/*
 * Decodes and encodes the JSON messages of the signalling WebSocket: the command name that every
 * received text is first read for, the server's offer with its candidate list and SDP, and the
 * answer and candidate messages sent back. Decoding goes through StrictJsonObject, and each decode
 * stops at the first member that fails, handing that error to the Decoded result and leaving its
 * value unset. Written candidates leave out their empty optional members rather than writing null.
 * Two text helpers rewrite the Opus format line for stereo and tell whether a candidate line is
 * relayed.
 */
#include "session/WebRtcSignalTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <limits>

namespace {

using Types = WebRtcSignalTypes;

// sdpMLineIndex is required and must fit in int32, while the four strings may be absent. For
// example, 2147483648 fails the range check.
bool readCandidate(const StrictJsonObject& object, Types::Candidate& out)
{
    int64_t index = 0;
    if (!object.optionalString("sdp", out.sdp)
        || !object.integer("sdpMLineIndex", index, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())
        || !object.optionalString("sdpMid", out.sdpMid) || !object.optionalString("candidate", out.candidate)
        || !object.optionalString("usernameFragment", out.usernameFragment))
        return false;
    // The range check above makes this narrowing exact.
    out.sdpMLineIndex = static_cast<int32_t>(index);
    return true;
}

// Requires an "sdp" object holding the strings sdp and type; any type other than offer or answer
// fails through check, which names the member.
bool readSdp(const StrictJsonObject& parent, Types::SDP& out)
{
    const std::optional<StrictJsonObject> object = parent.object("sdp");
    if (!object || !object->string("sdp", out.sdp) || !object->string("type", out.type))
        return false;
    return object->check(out.type == QLatin1String("offer") || out.type == QLatin1String("answer"), "type",
                         QStringLiteral("expected \"offer\" or \"answer\""));
}

// Only optional members that hold a value are written, so an absent one is left out rather than
// set to null; sdpMLineIndex is always written.
QJsonObject candidateJson(const Types::Candidate& candidate)
{
    QJsonObject object;
    if (candidate.sdp)
        object.insert(QStringLiteral("sdp"), *candidate.sdp);
    object.insert(QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex);
    if (candidate.sdpMid)
        object.insert(QStringLiteral("sdpMid"), *candidate.sdpMid);
    if (candidate.candidate)
        object.insert(QStringLiteral("candidate"), *candidate.candidate);
    if (candidate.usernameFragment)
        object.insert(QStringLiteral("usernameFragment"), *candidate.usernameFragment);
    return object;
}

// 2^53: up to this size a JSON double holds every whole number exactly, so ids and codes are
// bounded to plus or minus this value.
constexpr int64_t kMaxWholeNumber = int64_t(1) << 53;

} // namespace

QString WebRtcSignalTypes::rawValue(SignalCommandType type)
{
    switch (type) {
    case SignalCommandType::offer: return QStringLiteral("offer");
    case SignalCommandType::answer: return QStringLiteral("answer");
    case SignalCommandType::candidate: return QStringLiteral("candidate");
    case SignalCommandType::notification: return QStringLiteral("notification");
    }
    return {};
}

// An exact, case-sensitive match: "Offer" or "request_offer" give nullopt.
std::optional<WebRtcSignalTypes::SignalCommandType> WebRtcSignalTypes::signalCommandTypeFromRaw(const QString& text)
{
    for (SignalCommandType type : {SignalCommandType::offer, SignalCommandType::answer, SignalCommandType::candidate,
                                   SignalCommandType::notification}) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

// Only "command" is read here; the other members are left for the decode of the specific record.
// An unknown command gets its own message because StrictJsonObject reports no error for it.
Decoded<WebRtcSignalTypes::SignalCommand> WebRtcSignalTypes::SignalCommand::decode(const QByteArray& json)
{
    Decoded<SignalCommand> result;
    const std::optional<StrictJsonObject> root = StrictJsonObject::parse(json, result.error);
    QString text;
    if (!root)
        return result;
    if (!root->string("command", text)) {
        result.error = root->error();
        return result;
    }
    const std::optional<SignalCommandType> type = signalCommandTypeFromRaw(text);
    if (!type) {
        result.error = QStringLiteral("\"command\": unknown value");
        return result;
    }
    result.value = SignalCommand{*type};
    return result;
}

Decoded<WebRtcSignalTypes::SignalOffer> WebRtcSignalTypes::SignalOffer::decode(const QByteArray& json)
{
    Decoded<SignalOffer> result;
    const std::optional<StrictJsonObject> root = StrictJsonObject::parse(json, result.error);
    if (!root)
        return result;
    SignalOffer offer;
    QJsonArray candidates;
    if (!root->string("command", offer.command) || !root->array("candidates", candidates)) {
        result.error = root->error();
        return result;
    }
    // Each entry gets a path such as candidates[0], so its error names its position; an entry that
    // is not an object fails before the reader runs.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString path = QStringLiteral("candidates[%1]").arg(i);
        if (!candidates.at(i).isObject()) {
            result.error = QStringLiteral("\"%1\": expected an object").arg(path);
            return result;
        }
        const StrictJsonObject entry(candidates.at(i).toObject(), path);
        Candidate candidate;
        if (!readCandidate(entry, candidate)) {
            result.error = entry.error();
            return result;
        }
        offer.candidates.push_back(candidate);
    }
    // code, id and peer_id must be whole numbers within plus or minus 2^53, and the sdp object is
    // read last, so its error appears only when the numbers are fine.
    const bool ok = root->integer("code", offer.code, -kMaxWholeNumber, kMaxWholeNumber)
        && root->integer("id", offer.id, -kMaxWholeNumber, kMaxWholeNumber)
        && root->integer("peer_id", offer.peer_id, -kMaxWholeNumber, kMaxWholeNumber) && readSdp(*root, offer.sdp);
    if (!ok) {
        result.error = root->error();
        return result;
    }
    result.value = std::move(offer);
    return result;
}

QByteArray WebRtcSignalTypes::SignalAnswer::toJson() const
{
    // id is written as a JSON number, and command keeps its "answer" default unless it was
    // changed.
    const QJsonObject object{
        {QStringLiteral("id"), static_cast<qint64>(id)},
        {QStringLiteral("command"), command},
        {QStringLiteral("sdp"), QJsonObject{{QStringLiteral("sdp"), sdp.sdp}, {QStringLiteral("type"), sdp.type}}},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray WebRtcSignalTypes::SignalCandidate::toJson() const
{
    QJsonArray list;
    // Each candidate goes through candidateJson, so empty optional members are left out of the
    // list.
    for (const Candidate& candidate : candidates)
        list.append(candidateJson(candidate));
    const QJsonObject object{
        {QStringLiteral("id"), static_cast<qint64>(id)},
        {QStringLiteral("command"), command},
        {QStringLiteral("candidates"), list},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString WebRtcSignalTypes::rewriteOpusForStereo(QString sdp)
{
    // replace works on the by-value copy and changes every occurrence; an SDP without the exact
    // line comes back unchanged.
    return sdp.replace(kOpusFormatLine, kOpusStereoFormatLine, Qt::CaseSensitive);
}

bool WebRtcSignalTypes::isRelayCandidate(const QString& line)
{
    // Example: "a b c d e f typ relay" splits into eight fields, and the one at index 7 is
    // "relay"; SkipEmptyParts makes a run of spaces count as one separator.
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return fields.size() >= 8 && fields.at(7) == QLatin1String("relay");
}
