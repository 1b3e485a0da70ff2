/*
 * MediaRoomUrl::signalUrl turns a room address and token into the signalling address. It
 * lowercases the scheme and host, drops trailing slashes, appends /rtc, and adds access_token
 * (percent-encoded), auto_subscribe as 0 or 1, and the protocol number. It refuses plain ws to any
 * host other than loopback, any non-WebSocket scheme, an empty address and an empty token; on
 * refusal it returns an empty result and fills error. withoutQuery gives a form of the address fit
 * for logs.
 */
#include "platform/mediaroom/MediaRoomUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaRoomUrlTest, SignalUrlAddsThePathAndQueryOrRefusesTheAddress)
{
    struct Case {
        const char* roomUrl;
        const char* token;
        bool autoSubscribe;
        const char* expected; // null: refused
    };
    const Case cases[] = {
        {"wss://rooms.example.com", "a.b.c", false, "wss://rooms.example.com/rtc?access_token=a.b.c&auto_subscribe=0&protocol=12"},
        {"wss://rooms.example.com:7880/", "a.b.c", true, "wss://rooms.example.com:7880/rtc?access_token=a.b.c&auto_subscribe=1&protocol=12"},
        {"wss://rooms.example.com/tenant//", "t", false, "wss://rooms.example.com/tenant/rtc?access_token=t&auto_subscribe=0&protocol=12"},
        {"WSS://Rooms.Example.com", "t", false, "wss://rooms.example.com/rtc?access_token=t&auto_subscribe=0&protocol=12"},
        // Characters a backend might put into a token reach the server unchanged.
        {"wss://rooms.example.com", "a+b/c=&d", false, "wss://rooms.example.com/rtc?access_token=a%2Bb%2Fc%3D%26d&auto_subscribe=0&protocol=12"},
        {"ws://127.0.0.1:7880", "t", false, "ws://127.0.0.1:7880/rtc?access_token=t&auto_subscribe=0&protocol=12"},
        {"ws://localhost:7880", "t", false, "ws://localhost:7880/rtc?access_token=t&auto_subscribe=0&protocol=12"},
        {"ws://[::1]:7880", "t", false, "ws://[::1]:7880/rtc?access_token=t&auto_subscribe=0&protocol=12"},
        {"ws://rooms.example.com", "t", false, nullptr},
        {"ws://10.0.0.5:7880", "t", false, nullptr},
        {"https://rooms.example.com", "t", false, nullptr},
        {"wss://rooms.example.com", "", false, nullptr},
        {"", "t", false, nullptr},
    };
    for (const Case& c : cases) {
        QString error;
        const auto url = MediaRoomUrl::signalUrl(QUrl(QString::fromLatin1(c.roomUrl)), QString::fromLatin1(c.token),
                                                 c.autoSubscribe, 12, &error);
        if (!c.expected) {
            EXPECT_FALSE(url) << c.roomUrl << " " << url->toString().toStdString();
            EXPECT_FALSE(error.isEmpty()) << c.roomUrl;
            continue;
        }
        ASSERT_TRUE(url) << c.roomUrl << ": " << error.toStdString();
        // The result is compared in its encoded form, so the percent-encoding is checked
        // literally.
        EXPECT_EQ(QString::fromLatin1(url->toEncoded()).toStdString(), c.expected) << c.roomUrl;
    }
}

TEST(MediaRoomUrlTest, ReasonsAndLogFormNeverHoldTheToken)
{
    const QString token = QStringLiteral("secret-token-value");
    QString error;
    EXPECT_FALSE(MediaRoomUrl::signalUrl(QUrl(QStringLiteral("ws://rooms.example.com")), token, false, 12, &error));
    // The refusal reason must not contain the token.
    EXPECT_FALSE(error.contains(token));
    const auto url = MediaRoomUrl::signalUrl(QUrl(QStringLiteral("wss://rooms.example.com")), token, false, 12, &error);
    ASSERT_TRUE(url);
    // withoutQuery removes the query that carries the token and keeps the scheme, host and path.
    EXPECT_EQ(MediaRoomUrl::withoutQuery(*url), QStringLiteral("wss://rooms.example.com/rtc"));
}

} // namespace
