#include "platform/rtc/IceServerUrls.h"

#include <gtest/gtest.h>

namespace {

struct UriCase {
    const char* name;
    const char* url;
    const char* user;
    const char* credential;
    const char* expected; // nullptr: refused
};

class IceServerUrlsTest : public ::testing::TestWithParam<UriCase> {};

} // namespace

TEST_P(IceServerUrlsTest, BuildsWebRtcBinUri)
{
    const UriCase& c = GetParam();
    const auto uri = webrtcbinIceServerUri(QString::fromUtf8(c.url), QString::fromUtf8(c.user), QString::fromUtf8(c.credential));
    if (!c.expected) {
        EXPECT_FALSE(uri.has_value()) << uri.value_or(QString()).toStdString();
        return;
    }
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(uri->toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, IceServerUrlsTest,
    ::testing::Values(
        UriCase{"stun_with_port", "stun:stun.example.org:19302", "", "", "stun://stun.example.org:19302"},
        UriCase{"stun_default_port", "stun:stun.example.org", "", "", "stun://stun.example.org:3478"},
        UriCase{"stun_ignores_credentials", "stun:127.0.0.1:3478", "u", "p", "stun://127.0.0.1:3478"},
        UriCase{"turn_udp", "turn:turn.example.org:3478?transport=udp", "user", "pass",
                "turn://user:pass@turn.example.org:3478?transport=udp"},
        UriCase{"turn_time_limited_user_and_base64_credential", "turn:turn.example.org:443?transport=tcp",
                "1718000000:viewer", "q8/Tz+Vw3=", "turn://1718000000%3Aviewer:q8%2FTz%2BVw3%3D@turn.example.org:443?transport=tcp"},
        UriCase{"turn_at_and_space_in_credential", "turn:10.0.0.1", "a@b", "p w", "turn://a%40b:p%20w@10.0.0.1:3478"},
        UriCase{"turns_default_port", "turns:turn.example.org?transport=tcp", "u", "p", "turns://u:p@turn.example.org:5349?transport=tcp"},
        UriCase{"ipv6_literal", "turn:[2001:db8::1]:3478", "u", "p", "turn://u:p@[2001:db8::1]:3478"},
        UriCase{"transport_upper_case", "turn:h:1?TRANSPORT=UDP", "u", "p", "turn://u:p@h:1?transport=udp"},
        UriCase{"turn_without_credentials", "turn:turn.example.org:3478", "", "", nullptr},
        UriCase{"turn_without_credential", "turn:turn.example.org:3478", "user", "", nullptr},
        UriCase{"unknown_scheme", "http://turn.example.org", "u", "p", nullptr},
        UriCase{"no_host", "turn::3478", "u", "p", nullptr},
        UriCase{"port_out_of_range", "turn:h:70000", "u", "p", nullptr},
        UriCase{"port_not_a_number", "stun:h:abc", "", "", nullptr},
        UriCase{"unknown_transport", "turn:h:3478?transport=sctp", "u", "p", nullptr},
        UriCase{"user_info_in_url", "turn:x@h:3478", "u", "p", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IceServerUrlsSetTest, KeepsTheFirstStunServerAndEveryTurnServer)
{
    std::vector<RTCIceServer> servers;
    servers.emplace_back(QStringList{QStringLiteral("turn:a:3478"), QStringLiteral("turn:b:3478?transport=tcp")}, QStringLiteral("u"),
                         QStringLiteral("p"));
    servers.emplace_back(QStringList{QStringLiteral("stun:s1:19302"), QStringLiteral("stun:s2:19302"), QStringLiteral("ftp:x")});
    const WebRtcBinIceServers result = webrtcbinIceServers(servers);
    EXPECT_EQ(result.stunServer, QStringLiteral("stun://s1:19302"));
    EXPECT_EQ(result.turnServers, (QStringList{QStringLiteral("turn://u:p@a:3478"), QStringLiteral("turn://u:p@b:3478?transport=tcp")}));
    ASSERT_EQ(result.ignored.size(), 2);
    EXPECT_FALSE(result.ignored.join(QLatin1Char(' ')).contains(QLatin1String("u:p"))) << "no credentials in the reasons";
}

TEST(IceServerUrlsSetTest, RedactsUserInfo)
{
    EXPECT_EQ(redactedIceServerUri(QStringLiteral("turn://1718%3Au:s%2Fe@h:3478?transport=udp")),
              QStringLiteral("turn://***@h:3478?transport=udp"));
    EXPECT_EQ(redactedIceServerUri(QStringLiteral("stun://h:3478")), QStringLiteral("stun://h:3478"));
}
