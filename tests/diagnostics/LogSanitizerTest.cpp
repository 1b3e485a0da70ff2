#include "diagnostics/LogSanitizer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

QString obf(const char* code)
{
    return obfuscateCode(QString::fromUtf8(code));
}

struct Case {
    const char* name;
    QString input;
    QString expected;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class LogSanitizerTest : public ::testing::TestWithParam<Case> {};

TEST_P(LogSanitizerTest, SanitizesAsExpected)
{
    EXPECT_EQ(sanitize(GetParam().input).toStdString(), GetParam().expected.toStdString());
}

const QString kLongToken = QStringLiteral("abcdefghij0123456789"); // 20 characters

INSTANTIATE_TEST_SUITE_P(Rules, LogSanitizerTest, ::testing::Values(
    Case{"NoMatch", "Stream window opened", "Stream window opened"},
    Case{"Empty", "", ""},
    Case{"UrlPathCode", "GET /api/deviceTavrix/123456/valid",
         "GET /api/deviceTavrix/" + obf("123456") + "/valid"},
    Case{"UpperCaseSegmentNotRuleOne", "/api/DeviceTavrix/123456/valid", "/api/DeviceTavrix/123456/valid"},
    Case{"TwoCodesInOneMessage", "deviceTavrix/111 then deviceTavrix/222222 done",
         "deviceTavrix/" + obf("111") + " then deviceTavrix/" + obf("222222") + " done"},
    Case{"JsonKey", R"({"tavrixCode":"654321"})", R"({"tavrixCode":")" + obf("654321") + R"("})"},
    Case{"KeyAnyCaseWithEquals", "TAVRIXCODE = 42", "TAVRIXCODE = " + obf("42")},
    Case{"KeyColonApostrophe", "tavrixcode: '777'", "tavrixcode: '" + obf("777") + "'"},
    Case{"KeyNoQuote", "tavrixCode=9", "tavrixCode=" + obf("9")},
    Case{"CodeAfterEmoji", QString::fromUtf8("🧭 Opening stream for tavrixCode: 123456"),
         QString::fromUtf8("🧭 Opening stream for tavrixCode: ") + obf("123456")},
    Case{"CodeAfterEmojiInPath", QString::fromUtf8("🎬🎬 deviceTavrix/31337/details"),
         QString::fromUtf8("🎬🎬 deviceTavrix/") + obf("31337") + "/details"},
    Case{"Ipv4", "peer 192.168.1.20:3478 up", "peer 192.xxx.xxx.xxx:3478 up"},
    Case{"FourPartVersion", "driver 12.4.1.3", "driver 12.xxx.xxx.xxx"},
    Case{"Credential", R"({"credential":"abc/def+=","x":1})", R"({"credential":"[REDACTED]","x":1})"},
    Case{"TurnUsername", R"({"turn_username": "1700000000:viewer"})", R"({"turn_username": "[REDACTED]"})"},
    Case{"PasswordEndsAtBrace", "{password=hunter2}", "{password=[REDACTED]}"},
    Case{"PasswordEndsAtBracket", "[Password: s3cret]", "[Password: [REDACTED]]"},
    Case{"WebSocketPath", R"(connecting "wss://edge.example.com/ws/abc?x=1" now)",
         R"(connecting "wss://edge.example.com/[PATH_REDACTED]" now)"},
    Case{"WebSocketPlainWithPort", "ws://10.0.0.1:8080/signal", "ws://10.xxx.xxx.xxx:8080/[PATH_REDACTED]"},
    Case{"WebSocketWithoutPath", "wss://edge.example.com", "wss://edge.example.com"},
    Case{"HttpsUntouched", "https://api.example.com/v1/x", "https://api.example.com/v1/x"},
    Case{"UpperCaseSchemeUntouched", "WSS://edge.example.com/a", "WSS://edge.example.com/a"},
    Case{"Basic", "Authorization: Basic dXNlckBwYXNzd29yZA==", "Authorization: Basic [REDACTED]"},
    Case{"LowerCaseBasicUntouched", "basic dXNlckBwYXNz", "basic dXNlckBwYXNz"},
    Case{"LongToken", "token=" + kLongToken, "token=[REDACTED]"},
    Case{"LongTokenJson", R"({"Token": ")" + kLongToken + R"("})", R"({"Token": "[REDACTED]"})"},
    Case{"ShortTokenStays", "token=" + kLongToken.left(19), "token=" + kLongToken.left(19)},
    // ICU's \d takes any decimal digit, so non-ASCII digits are obfuscated by their UTF-8 bytes.
    Case{"ArabicIndicDigits", QString::fromUtf8("tavrixCode: ١٢٣"), "tavrixCode: " + obf("١٢٣")},
    // ICU matches case-insensitively by case folding: KELVIN SIGN folds to k.
    Case{"KelvinSignToken", QString::fromUtf8("to\u212Aen=") + kLongToken, QString::fromUtf8("to\u212Aen=[REDACTED]")}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every rule, its backtracking corners and texts outside ASCII, with the output each gave when the
// fixture was recorded: any rework of the matching must keep these byte for byte.
TEST(LogSanitizerCorpusTest, KeepsTheRecordedOutputOfEveryLine)
{
    QFile file(QStringLiteral(TAVRIX_SOURCE_DIR "/tests/diagnostics/fixtures/LogSanitizerCorpus.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QJsonArray corpus = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_GT(corpus.size(), 500);
    int index = 0;
    for (const QJsonValue& entry : corpus) {
        const QString input = entry.toObject().value(QStringLiteral("in")).toString();
        const QString expected = entry.toObject().value(QStringLiteral("out")).toString();
        EXPECT_EQ(sanitize(input).toStdString(), expected.toStdString()) << "line " << index << ": " << input.toStdString();
        ++index;
    }
}

TEST(LogSanitizerObfuscationTest, RoundTripsWithTheKeyRecoveredFromAKnownCode)
{
    const QString known = obfuscateCode(QStringLiteral("000"));
    ASSERT_TRUE(known.startsWith(QStringLiteral("OBF:")));
    ASSERT_EQ(known.size(), 4 + 6);
    unsigned char key[3];
    for (int i = 0; i < 3; ++i)
        key[i] = static_cast<unsigned char>(known.mid(4 + 2 * i, 2).toUInt(nullptr, 16) ^ '0');

    for (const char* code : {"123456", "9", "98765432101234"}) {
        const QString encoded = obfuscateCode(QString::fromLatin1(code));
        ASSERT_EQ(encoded.size(), 4 + 2 * static_cast<qsizetype>(strlen(code)));
        EXPECT_EQ(encoded.mid(4), encoded.mid(4).toLower());
        QByteArray decoded;
        for (qsizetype i = 0; 4 + 2 * i < encoded.size(); ++i)
            decoded.append(static_cast<char>(encoded.mid(4 + 2 * i, 2).toUInt(nullptr, 16) ^ key[i % 3]));
        EXPECT_EQ(decoded.toStdString(), code);
    }
}

TEST(LogSanitizerObfuscationTest, SameCodeAlwaysGivesSameText)
{
    EXPECT_EQ(obfuscateCode(QStringLiteral("424242")), obfuscateCode(QStringLiteral("424242")));
    EXPECT_NE(obfuscateCode(QStringLiteral("424242")), obfuscateCode(QStringLiteral("424243")));
}

} // namespace
