/*
 * Table tests for the socket packet codec. Decoding reads a type digit, an optional namespace
 * ended by a comma, an optional decimal acknowledgement id and a JSON payload, with the namespace
 * defaulting to "/". Every rejected text must also leave an error message. Encoding is checked
 * against exact text and then decoded again, so id and data must survive the round trip.
 */
#include "platform/socketio/SocketIOPacket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using Type = SocketIOPacket::Type;

// Wraps the text in brackets so any JSON value, not only an object or array, parses as a document;
// the first element is that value.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

TEST(SocketIOPacketTest, DecodeTable)
{
    struct Case {
        const char* text;
        bool decodes;
        Type type;
        const char* nsp;
        std::optional<int64_t> id;
        const char* data; // JSON, or nullptr for none
    };
    // In decoded rows, "212[...]" splits into type 2 and id 12, and 999999999999999999 still fits
    // a signed 64-bit id while the 21-digit id is refused. Event data must be an array starting
    // with a string, "3[]" fails for lacking an id, and a disconnect takes no data. Trailing text
    // after the JSON is refused, and a binary event needs ASCII digits for its attachment count
    // followed by a dash. Rejected rows leave type, namespace and id unchecked.
    const Case cases[] = {
        {"0", true, Type::Connect, "/", {}, nullptr},
        {R"(0{"sid":"abc"})", true, Type::Connect, "/", {}, R"({"sid":"abc"})"},
        {R"(0/admin,{"sid":"x"})", true, Type::Connect, "/admin", {}, R"({"sid":"x"})"},
        {"1", true, Type::Disconnect, "/", {}, nullptr},
        {R"(2["join-success"])", true, Type::Event, "/", {}, R"(["join-success"])"},
        {R"(212["join-success",{"a":1},"b"])", true, Type::Event, "/", 12, R"(["join-success",{"a":1},"b"])"},
        {R"(2/admin,13["x"])", true, Type::Event, "/admin", 13, R"(["x"])"},
        {R"(2999999999999999999["x"])", true, Type::Event, "/", 999999999999999999, R"(["x"])"},
        {R"(312[])", true, Type::Ack, "/", 12, "[]"},
        {R"(37[{"status":"received"}])", true, Type::Ack, "/", 7, R"([{"status":"received"}])"},
        {R"(4{"message":"Not authorized"})", true, Type::ConnectError, "/", {}, R"({"message":"Not authorized"})"},
        {R"(51-["baz",{"_placeholder":true,"num":0}])", true, Type::BinaryEvent, "/", {}, R"(["baz",{"_placeholder":true,"num":0}])"},
        {"", false, Type::Event, "", {}, nullptr},
        {"7", false, Type::Event, "", {}, nullptr},
        {"x", false, Type::Event, "", {}, nullptr},
        {"2[not json", false, Type::Event, "", {}, nullptr},
        {"2[]", false, Type::Event, "", {}, nullptr},
        {"2[5]", false, Type::Event, "", {}, nullptr},
        {R"(2{"a":1})", false, Type::Event, "", {}, nullptr},
        {"2", false, Type::Event, "", {}, nullptr},
        {"3[]", false, Type::Ack, "", {}, nullptr},
        {R"(3{"a":1})", false, Type::Ack, "", {}, nullptr},
        {R"(2["a"],["b"])", false, Type::Event, "", {}, nullptr},
        {R"(1{"a":1})", false, Type::Disconnect, "", {}, nullptr},
        {R"(299999999999999999999["x"])", false, Type::Event, "", {}, nullptr},
        {R"(5["baz"])", false, Type::BinaryEvent, "", {}, nullptr},
        {R"(5+1-["baz",{"_placeholder":true,"num":0}])", false, Type::BinaryEvent, "", {}, nullptr},
        {R"(5 1-["baz",{"_placeholder":true,"num":0}])", false, Type::BinaryEvent, "", {}, nullptr},
        {"51\u0661-[\"baz\"]", false, Type::BinaryEvent, "", {}, nullptr},
        // Ids in other scripts' digits would otherwise read as 0 and answer another acknowledgement.
        {"3\u0661[]", false, Type::Ack, "", {}, nullptr},
        {"31\u0660[]", false, Type::Ack, "", {}, nullptr},
        {"2\uff11[\"x\"]", false, Type::Event, "", {}, nullptr},
        {"2\u0967[\"x\"]", false, Type::Event, "", {}, nullptr},
    };
    for (const Case& c : cases) {
        QString error;
        const std::optional<SocketIOPacket> packet = SocketIOPacket::decode(QString::fromUtf8(c.text), &error);
        // Success is asserted first, so a row that wrongly decodes or wrongly fails stops before
        // its fields are read.
        ASSERT_EQ(packet.has_value(), c.decodes) << c.text;
        if (!c.decodes) {
            EXPECT_FALSE(error.isEmpty()) << c.text;
            continue;
        }
        EXPECT_EQ(packet->type, c.type) << c.text;
        EXPECT_EQ(packet->nsp, QString::fromUtf8(c.nsp)) << c.text;
        EXPECT_EQ(packet->id, c.id) << c.text;
        if (c.data) {
            EXPECT_EQ(packet->data, json(c.data)) << c.text;
        } else {
            EXPECT_TRUE(packet->data.isUndefined()) << c.text;
        }
    }
}

TEST(SocketIOPacketTest, EncodeTable)
{
    // The slash in the display name checks that string content is written without escaping it.
    const QJsonArray payload{QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Ann / Bo")}}};
    struct Case { SocketIOPacket packet; const char* text; };
    // The default namespace and an absent id leave only the type digit before the data. An id goes
    // straight after the type, so ack(12, ...) becomes "312[...]", and an acknowledgement with no
    // arguments still writes "[]". A non-default namespace, given in the aggregate row in the
    // order type, namespace, id, data, is followed by a comma.
    const Case cases[] = {
        {SocketIOPacket::connect(), "0"},
        {SocketIOPacket::disconnect(), "1"},
        {SocketIOPacket::event(QStringLiteral("join-request"), payload), R"(2["join-request",{"display_name":"Ann / Bo"}])"},
        {SocketIOPacket::event(QStringLiteral("exit"), {QJsonObject{}}), R"(2["exit",{}])"},
        {SocketIOPacket::event(QStringLiteral("hello"), {1, QStringLiteral("two")}, 4), R"(24["hello",1,"two"])"},
        {SocketIOPacket::ack(12, {QJsonObject{{QStringLiteral("status"), QStringLiteral("received")}}}), R"(312[{"status":"received"}])"},
        {SocketIOPacket::ack(3, {}), "33[]"},
        {SocketIOPacket{Type::Event, QStringLiteral("/admin"), 13, QJsonArray{QStringLiteral("x")}}, R"(2/admin,13["x"])"},
    };
    for (const Case& c : cases) {
        const QString text = c.packet.encode();
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // Only id and data are compared after the round trip.
        const auto back = SocketIOPacket::decode(text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->id, c.packet.id) << c.text;
        EXPECT_EQ(back->data, c.packet.data) << c.text;
    }
}

} // namespace
