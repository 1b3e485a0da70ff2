#include "diagnostics/LogSanitizer.h"

#include "JoinCodeLeak.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uniset.h>

#include <memory>
#include <random>
#include <vector>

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

// Codes with other characters than digits: the whole code, up to the next "/", "?", quote, blank,
// separator or closing bracket, is obfuscated; the separator and all after it stay.
TEST(LogSanitizerJoinCodeTest, ObfuscatesTheWholeCode)
{
    struct CodeCase { const char* name; QString input; QString expected; };
    const CodeCase cases[] = {
        {"LettersInPath", "GET /api/deviceTavrix/abc123/valid", "GET /api/deviceTavrix/" + obf("abc123") + "/valid"},
        {"DigitsThenLettersInPath", "deviceTavrix/123abc?serverName=x", "deviceTavrix/" + obf("123abc") + "?serverName=x"},
        {"PercentEncodedInPath", "https://h/api/deviceTavrix/ab%20c%2F1/details?serverName=s",
         "https://h/api/deviceTavrix/" + obf("ab%20c%2F1") + "/details?serverName=s"},
        {"PathCodeToEnd", "deviceTavrix/x-y_z.~", "deviceTavrix/" + obf("x-y_z.~")},
        {"JsonString", R"({"tavrixCode":"abc123","x":1})", R"({"tavrixCode":")" + obf("abc123") + R"(","x":1})"},
        {"JsonStringPercentEncoded", R"({"tavrixCode":"a%2Bb"})", R"({"tavrixCode":")" + obf("a%2Bb") + R"("})"},
        {"LogKeyThenBlank", "Validating tavrixCode: Ab9-x via https://h/api/deviceTavrix/Ab9-x/valid",
         "Validating tavrixCode: " + obf("Ab9-x") + " via https://h/api/deviceTavrix/" + obf("Ab9-x") + "/valid"},
        {"QueryParameter", "tavrixCode=abc&name=Ann", "tavrixCode=" + obf("abc") + "&name=Ann"},
        {"ApostropheQuoted", "TAVRIXCODE = 'x.y'", "TAVRIXCODE = '" + obf("x.y") + "'"},
        {"OutsideAscii", QString::fromUtf8("tavrixCode=é1🎬"), "tavrixCode=" + obfuscateCode(QString::fromUtf8("é1🎬"))},
        {"DigitsOutsideAsciiAndLetters", QString::fromUtf8("tavrixCode: ١٢x"), "tavrixCode: " + obfuscateCode(QString::fromUtf8("١٢x"))},
        {"NoBreakSpaceBeforeCode", QString::fromUtf8("tavrixCode:\u00a0abc"), QString::fromUtf8("tavrixCode:\u00a0") + obf("abc")},
        {"TwoCodes", "deviceTavrix/ab then tavrixCode=cd.", "deviceTavrix/" + obf("ab") + " then tavrixCode=" + obf("cd.")},
        {"NothingAfterSegment", "deviceTavrix/?x", "deviceTavrix/?x"},
        // A zero-width space is no blank: it belongs to the code.
        {"ZeroWidthSpaceInCode", QString::fromUtf8("tavrixCode=1\u200b2"), "tavrixCode=" + obfuscateCode(QString::fromUtf8("1\u200b2"))},
        // KELVIN SIGN right after the key is a code of its own.
        {"KelvinSignAfterKey", QString::fromUtf8("TAVRIXCODE\u212a=5"), "TAVRIXCODE" + obfuscateCode(QString::fromUtf8("\u212a")) + "=5"},
        // The key word ends a code that runs into it, so the next code is found whole.
        {"KeyAgainAfterKey", "tavrixCode=tavrixCode=abc", "tavrixCode=tavrixCode=" + obf("abc")},
        {"KeyRunningIntoKey", "tavrixCodeTAVRIXCODE=4", "tavrixCodeTAVRIXCODE=" + obf("4")},
        {"SeparatorsAreNoCode", "tavrixCode=:5 tavrixCode: tavrixCode==", "tavrixCode=:5 tavrixCode: tavrixCode=="},
        // A code after the path segment ends where the key word or the segment begins, so each
        // keeps its own code.
        {"KeyAsPathSegment", "deviceTavrix/tavrixCode=123456", "deviceTavrix/tavrixCode=" + obf("123456")},
        {"KeyInsidePathCode", "deviceTavrix/ab-TAVRIXCODE:'42'/x", "deviceTavrix/" + obf("ab-") + "TAVRIXCODE:'" + obf("42") + "'/x"},
        {"SegmentTwice", "deviceTavrix/deviceTavrix/42", "deviceTavrix/deviceTavrix/" + obf("42")},
        {"SegmentInsidePathCode", "deviceTavrix/a.deviceTavrix/42", "deviceTavrix/" + obf("a.") + "deviceTavrix/" + obf("42")},
        {"SegmentOtherCaseInPathCode", "deviceTavrix/DeviceTavrix/42", "deviceTavrix/" + obf("DeviceTavrix") + "/42"},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(sanitize(c.input).toStdString(), c.expected.toStdString()) << c.name;
        EXPECT_EQ(sanitizeWithRegex(c.input).toStdString(), c.expected.toStdString()) << c.name;
    }
}

// A key written in single quotes, as Python-style dictionaries print it, hides its value like a
// double-quoted one.
TEST(LogSanitizerSingleQuotedKeyTest, HidesTheValue)
{
    struct KeyCase { const char* name; QString input; QString expected; };
    const KeyCase cases[] = {
        {"Token", "{'token': 'abcdefghij0123456789xyz'}", "{'token': '[REDACTED]'}"},
        {"Password", "{'password': 'hunter2', 'x': 1}", "{'password': '[REDACTED]', 'x': 1}"},
        {"Credential", "{'credential': 's3cr3t'}", "{'credential': '[REDACTED]'}"},
        {"Username", "{'username': 'ann'}", "{'username': '[REDACTED]'}"},
        {"JoinCode", "{'tavrixCode': '123456'}", "{'tavrixCode': '" + obf("123456") + "'}"},
        {"KeyQuoteThenCode", "tavrixCode''5", "tavrixCode''" + obf("5")},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(sanitize(c.input).toStdString(), c.expected.toStdString()) << c.name;
        EXPECT_EQ(sanitizeWithRegex(c.input).toStdString(), c.expected.toStdString()) << c.name;
    }
}

// A digit code keeps the output it always had, whatever ends it.
TEST(LogSanitizerJoinCodeTest, DigitCodesEndAtEverySeparator)
{
    for (const char* end : {"/", "?", "\"", "'", " ", "\t", "\\", ",", ";", "&", "#", ")", "]", "}", ">"}) {
        const QString tail = QString::fromLatin1(end) + QStringLiteral("z");
        EXPECT_EQ(sanitize("deviceTavrix/4242" + tail).toStdString(), ("deviceTavrix/" + obf("4242") + tail).toStdString()) << end;
        EXPECT_EQ(sanitize("tavrixCode=4242" + tail).toStdString(), ("tavrixCode=" + obf("4242") + tail).toStdString()) << end;
    }
}

// The scanner and the regular expressions agree on lines built at random from the rules' key
// words, their separators and characters outside ASCII; and no digit run that follows a code key
// reaches the output in clear, whichever rules overlap. The second set of pieces crowds code keys,
// their separators and digits together, where the rules' matches meet.
TEST(LogSanitizerScannerTest, AgreesWithTheExpressionsOnRandomLines)
{
    const QStringList everyRule = {
        "deviceTavrix/", "tavrixCode", "TavrixCODE", "credential", "USERNAME", "token", "Password", "Basic", "basic",
        "ws://", "wss://", "WSS://", "https://", "1.2.3.4", "192.168.", "12", "1234", "0", "7", ".", "..", ":", "=",
        "\"", "'", ",", "}", "]", ")", "/", "?", "\\", ";", "&", "#", ">", "-", "_", "+", "%2F", " ", "  ", "\t", "\r\n",
        "a", "Z", "x", "k", "s", "abcdefghij", "ABCDEFGHIJ0123456789", "é", "ı", "İ", "ß", "ﬀ", "K", "ſ", "\u00a0",
        "\u2003", "٣", "𝟏", "😀", "中", "\u0307", "\u200b",
    };
    const QStringList codeKeys = {
        "deviceTavrix/", "deviceTavrix", "tavrixCode", "TAVRIXcode", "tavrix", "Code", "\"", "'", ":", "=", " ", "\t", "/",
        "?", "&", "-", "a", "x", "7", "42", "٣", "𝟏", "1.2.3.4", "token=", "password:", "wss://h", "Basic ", "\u00a0",
    };
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> count(1, 14);
    for (const QStringList& pieces : {everyRule, codeKeys}) {
        std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
        for (int line = 0; line < 4000; ++line) {
            QString text;
            for (int n = count(random); n > 0; --n)
                text += pieces[pick(random)];
            ASSERT_EQ(sanitize(text).toStdString(), sanitizeWithRegex(text).toStdString()) << text.toStdString();
            ASSERT_EQ(joincode::leakedJoinCode(text, sanitize).toStdString(), "") << text.toStdString();
        }
    }
}

// Every character the expressions treat as more than an ordinary character (a blank, a digit, a
// letter matching an ASCII letter without regard to case, a token character) gives the same result
// through the scanner as through the expressions, in each place where a rule looks at it.
TEST(LogSanitizerScannerTest, AgreesWithTheExpressionsOnEveryCharacterTheyTreatSpecially)
{
    const auto compile = [](const char16_t* pattern, uint32_t flags) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
        EXPECT_TRUE(U_SUCCESS(status));
        return compiled;
    };
    // Key words of the rules, and the letters and letter pairs a character could stand for
    // (KELVIN SIGN for "k", sharp s for "ss").
    const QStringList keys = {"deviceTavrix/", "tavrixCode", "credential", "username", "token", "password", "Basic"};
    QStringList fragments;
    for (const QString& key : keys) {
        for (qsizetype k = 0; k < key.size(); ++k) {
            for (qsizetype length = 1; length <= 2 && k + length <= key.size(); ++length) {
                const QString fragment = key.mid(k, length).toLower();
                if (fragment.back().isLetter() && fragment.front().isLetter() && !fragments.contains(fragment))
                    fragments << fragment;
            }
        }
    }
    const QString specialPattern = QStringLiteral(R"([\s\d]|[A-Za-z0-9\-_\.]|)") + fragments.join(QLatin1Char('|'));
    const auto special = compile(reinterpret_cast<const char16_t*>(specialPattern.utf16()), UREGEX_CASE_INSENSITIVE);
    const auto secret = compile(uR"([^\s\"',}\]])", UREGEX_CASE_INSENSITIVE);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> isSpecial(special->matcher(status));
    std::unique_ptr<icu::RegexMatcher> isSecret(secret->matcher(status));
    ASSERT_TRUE(U_SUCCESS(status));

    const icu::UnicodeSet beyondBasic(icu::UnicodeString(u"[[[:Nd:][:White_Space:][:Changes_When_Casefolded:]]&[\\U00010000-\\U0010FFFF]]"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<char32_t> characters;
    for (char32_t c = 0x80; c <= 0xffff; ++c) {
        if (c < 0xd800 || c > 0xdfff)
            characters.push_back(c);
    }
    for (int32_t r = 0; r < beyondBasic.getRangeCount(); ++r) {
        for (UChar32 c = beyondBasic.getRangeStart(r); c <= beyondBasic.getRangeEnd(r); ++c)
            characters.push_back(static_cast<char32_t>(c));
    }

    int probed = 0;
    for (const char32_t c : characters) {
        const icu::UnicodeString one(static_cast<UChar32>(c));
        isSpecial->reset(one);
        isSecret->reset(one);
        if (!isSpecial->matches(status) && isSecret->matches(status))
            continue;
        ++probed;
        const QString ch = QString::fromUcs4(&c, 1);
        QStringList probes = {
            "Basic" + ch + "QQ", ch + ".1.2.3", "9" + ch + ".1.2.3", "9.9.9." + ch, "token=" + QString(19, 'a') + ch,
            "password=a" + ch + "b", "deviceTavrix/a" + ch + "b", "tavrixCode=a" + ch + "b", "ws://a" + ch + "b/c" + ch + "d",
            "username:" + ch + "x", "credential" + ch + "=" + ch + "x",
        };
        for (const QString& key : keys) {
            for (qsizetype k = 0; k < key.size(); ++k) {
                for (qsizetype length = 1; length <= 2 && k + length <= key.size(); ++length) {
                    const QString word = QString(key).replace(k, length, ch);
                    probes << word + "=" + QString(20, 'a') << "deviceTavrix/1 " + word + " 1";
                }
            }
        }
        for (const QString& probe : probes)
            ASSERT_EQ(sanitize(probe).toStdString(), sanitizeWithRegex(probe).toStdString()) << probe.toStdString();
    }
    EXPECT_GT(probed, 300); // decimal digits of many scripts, blanks, KELVIN SIGN, LONG S, ...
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
