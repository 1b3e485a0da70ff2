/*
 * Tests the signalling message types. It covers how the command is read from a message, how an
 * offer decodes with its session description and candidates, and the exact JSON of sent answer,
 * candidate and request-offer messages. It also covers the Opus format-line rewrite and how relay
 * candidates are recognised. Decoders take raw text and return a Decoded whose bool, value and
 * error are checked. offerJson supplies one valid offer, which each failure case edits once.
 */
#include "session/WebRtcSignalTypes.h"

#include "QtPrint.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using Types = WebRtcSignalTypes;

struct CommandCase {
    const char* text;
    // nullopt means the text must be refused.
    std::optional<Types::SignalCommandType> command;
};

TEST(WebRtcSignalTypesTest, CommandIsReadStrictly)
{
    // Commands match exactly and are case-sensitive: only these four are accepted, so
    // request_offer and "Offer" fail. The command must be a string and the body a JSON object,
    // while extra members are ignored.
    const std::vector<CommandCase> cases = {
        {R"({"command":"offer"})", Types::SignalCommandType::offer},
        {R"({"command":"answer","id":3})", Types::SignalCommandType::answer},
        {R"({"command":"candidate"})", Types::SignalCommandType::candidate},
        {R"({"command":"notification","extra":{}})", Types::SignalCommandType::notification},
        {R"({"command":"request_offer"})", std::nullopt},
        {R"({"command":"Offer"})", std::nullopt},
        {R"({"command":1})", std::nullopt},
        {R"({"command":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["offer"])", std::nullopt},
        {"offer", std::nullopt},
        {"", std::nullopt},
    };
    for (const CommandCase& c : cases) {
        const auto decoded = Types::SignalCommand::decode(c.text);
        EXPECT_EQ(decoded.value.has_value(), c.command.has_value()) << c.text;
        // The command is compared only when decoding succeeded and a command was expected.
        if (decoded && c.command) {
            EXPECT_EQ(decoded.value->command, *c.command) << c.text;
        }
        // Every refusal must carry a non-empty error.
        if (!decoded) {
            EXPECT_FALSE(decoded.error.isEmpty()) << c.text;
        }
    }
}

// The default empty function leaves the offer as it is. Any edit is applied before compact
// serialisation.
QByteArray offerJson(const std::function<void(QJsonObject&)>& change = {})
{
    // The second candidate has no candidate text and carries extra members. It must still decode,
    // with its candidate set to nullopt.
    QJsonObject offer = QJsonDocument::fromJson(R"({
        "command": "offer", "id": 7, "peer_id": 2, "code": 0,
        "sdp": {"type": "offer", "sdp": "v=0\r\n"},
        "candidates": [
            {"candidate": "candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "sdpMLineIndex": 0, "sdpMid": "0"},
            {"sdpMLineIndex": 1, "usernameFragment": "u", "sdp": "x"}
        ]
    })").object();
    if (change)
        change(offer);
    return QJsonDocument(offer).toJson(QJsonDocument::Compact);
}

TEST(WebRtcSignalTypesTest, OfferKeepsItsCandidatesAndId)
{
    const auto decoded = Types::SignalOffer::decode(offerJson());
    ASSERT_TRUE(decoded) << decoded.error.toStdString();
    EXPECT_EQ(decoded.value->id, 7);
    EXPECT_EQ(decoded.value->sdp.type, QStringLiteral("offer"));
    EXPECT_EQ(decoded.value->sdp.sdp, QStringLiteral("v=0\r\n"));
    // 2u matches the unsigned type that size() returns.
    ASSERT_EQ(decoded.value->candidates.size(), 2u);
    EXPECT_EQ(decoded.value->candidates[0].candidate, QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 5000 typ host"));
    EXPECT_EQ(decoded.value->candidates[0].sdpMid, QStringLiteral("0"));
    // Missing candidate text decodes to nullopt, not to an empty string.
    EXPECT_EQ(decoded.value->candidates[1].candidate, std::nullopt);
    EXPECT_EQ(decoded.value->candidates[1].sdpMLineIndex, 1);
}

TEST(WebRtcSignalTypesTest, OfferWithoutWhatItNeedsDoesNotDecode)
{
    // The id must be a whole number, and peer_id, code, candidates and sdp are all required. Each
    // candidate needs an sdpMLineIndex that fits in 32 bits, so 4294967296 (2^32) fails, and any
    // candidate text must be a string. An sdp of type pranswer, or one with no text, is refused.
    const std::vector<std::pair<const char*, std::function<void(QJsonObject&)>>> cases = {
        {"no id", [](QJsonObject& o) { o.remove(QStringLiteral("id")); }},
        {"fractional id", [](QJsonObject& o) { o.insert(QStringLiteral("id"), 7.5); }},
        {"no peer_id", [](QJsonObject& o) { o.remove(QStringLiteral("peer_id")); }},
        {"no code", [](QJsonObject& o) { o.remove(QStringLiteral("code")); }},
        {"no candidates", [](QJsonObject& o) { o.remove(QStringLiteral("candidates")); }},
        {"candidates not a list", [](QJsonObject& o) { o.insert(QStringLiteral("candidates"), QStringLiteral("none")); }},
        {"candidate without index", [](QJsonObject& o) { o.insert(QStringLiteral("candidates"), QJsonArray{QJsonObject{{QStringLiteral("candidate"), QStringLiteral("c")}}}); }},
        {"index beyond 32 bits", [](QJsonObject& o) { o.insert(QStringLiteral("candidates"), QJsonArray{QJsonObject{{QStringLiteral("sdpMLineIndex"), 4294967296.0}}}); }},
        {"candidate text a number", [](QJsonObject& o) { o.insert(QStringLiteral("candidates"), QJsonArray{QJsonObject{{QStringLiteral("sdpMLineIndex"), 0}, {QStringLiteral("candidate"), 5}}}); }},
        {"no sdp", [](QJsonObject& o) { o.remove(QStringLiteral("sdp")); }},
        {"sdp of type pranswer", [](QJsonObject& o) { o.insert(QStringLiteral("sdp"), QJsonObject{{QStringLiteral("type"), QStringLiteral("pranswer")}, {QStringLiteral("sdp"), QStringLiteral("v=0")}}); }},
        {"sdp without text", [](QJsonObject& o) { o.insert(QStringLiteral("sdp"), QJsonObject{{QStringLiteral("type"), QStringLiteral("offer")}}); }},
    };
    for (const auto& [name, change] : cases)
        EXPECT_FALSE(Types::SignalOffer::decode(offerJson(change))) << name;
    // An answer-typed description is accepted: it is applied as such.
    EXPECT_TRUE(Types::SignalOffer::decode(offerJson([](QJsonObject& o) {
        o.insert(QStringLiteral("sdp"), QJsonObject{{QStringLiteral("type"), QStringLiteral("answer")}, {QStringLiteral("sdp"), QStringLiteral("v=0")}});
    })));
}

TEST(WebRtcSignalTypesTest, SentRecordsHaveExactlyTheirMembers)
{
    Types::SignalAnswer answer;
    answer.id = 7;
    // The braced order here is the description text first, then its type.
    answer.sdp = {QStringLiteral("v=0\r\n"), QStringLiteral("answer")};
    // Comparing parsed objects ignores key order and whitespace, but the objects are only equal if
    // they hold exactly the same members.
    EXPECT_EQ(QJsonDocument::fromJson(answer.toJson()).object(),
              QJsonDocument::fromJson(R"({"id":7,"command":"answer","sdp":{"sdp":"v=0\r\n","type":"answer"}})").object());

    Types::SignalCandidate candidate;
    candidate.id = 7;
    Types::Candidate entry;
    entry.sdpMLineIndex = 1;
    entry.sdpMid = QStringLiteral("1");
    entry.candidate = QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 5000 typ host");
    candidate.candidates.push_back(entry);
    EXPECT_EQ(QJsonDocument::fromJson(candidate.toJson()).object(),
              QJsonDocument::fromJson(R"({"id":7,"command":"candidate","candidates":[{"sdpMLineIndex":1,"sdpMid":"1","candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host"}]})").object());
    // The request-offer text is compared byte for byte, so both its spacing and its key order are
    // fixed.
    EXPECT_EQ(Types::kRequestOfferText, QByteArrayLiteral("{\"command\":\"request_offer\"}"));
}

TEST(WebRtcSignalTypesTest, OpusRewriteIsAnExactReplacement)
{
    const QString stereo = Types::kOpusStereoFormatLine;
    // Only the exact line "a=fmtp:110 minptime=10;useinbandfec=1" is replaced, wherever it
    // appears, including as a last line with no CRLF. A different payload type, reordered
    // parameters or an upper-case prefix is left alone, and empty text stays empty.
    const std::vector<std::pair<QString, QString>> cases = {
        {"a=rtpmap:110 opus/48000/2\r\na=fmtp:110 minptime=10;useinbandfec=1\r\n", "a=rtpmap:110 opus/48000/2\r\n" + stereo + "\r\n"},
        {"a=fmtp:110 minptime=10;useinbandfec=1\r\nx\r\na=fmtp:110 minptime=10;useinbandfec=1", stereo + "\r\nx\r\n" + stereo},
        {"a=fmtp:111 minptime=10;useinbandfec=1\r\n", "a=fmtp:111 minptime=10;useinbandfec=1\r\n"},
        {"a=fmtp:110 useinbandfec=1;minptime=10\r\n", "a=fmtp:110 useinbandfec=1;minptime=10\r\n"},
        {"A=FMTP:110 minptime=10;useinbandfec=1", "A=FMTP:110 minptime=10;useinbandfec=1"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Types::rewriteOpusForStereo(input), expected) << input.toStdString();
}

TEST(WebRtcSignalTypesTest, RelayCandidatesAreKnownByTheirEighthField)
{
    // Fields are split on whitespace, so runs of spaces count as one separator, and the eighth
    // field must be relay. Without the port, relay moves to the seventh field and the line is
    // refused.
    const std::vector<std::pair<QString, bool>> cases = {
        {"candidate:3 1 UDP 41885439 127.0.0.1 50000 typ relay raddr 0.0.0.0 rport 0", true},
        {"candidate:3  1 UDP 41885439   127.0.0.1 50000 typ relay", true},
        {"candidate:1 1 UDP 2122252543 127.0.0.1 40001 typ host", false},
        {"candidate:2 1 TCP 1 127.0.0.1 9 typ srflx tcptype active", false},
        {"candidate:3 1 UDP 41885439 127.0.0.1 typ relay", false},
        {"relay", false},
        {"", false},
    };
    for (const auto& [line, relay] : cases)
        EXPECT_EQ(Types::isRelayCandidate(line), relay) << line.toStdString();
}

} // namespace
