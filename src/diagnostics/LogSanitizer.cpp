#include "diagnostics/LogSanitizer.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::array<unsigned char, 3> kObfuscationKey = {0x5a, 0xc3, 0x17};
constexpr char kHex[] = "0123456789abcdef";

// ---------------------------------------------------------------------------------------------
// The rules as regular expressions, matched by ICU as written.

enum class Kind { ObfuscateGroup, Template };

struct Rule {
    const char16_t* pattern;
    bool caseInsensitive;
    Kind kind;
    int group;                  // ObfuscateGroup: the group holding the code
    const char16_t* replacement; // Template: the replacement text ("$1" is group 1)
};

// A join code runs to the next "/", "?", quote or blank, or to a separator: backslash, ",", ";", "&",
// "#", ":", "=" or a closing bracket. After the key word, it also ends where the key word comes again.
const std::array<Rule, 9> kRules = {{
    {uR"(deviceTavrix/([^\s/?"'\\,;\&#)\]}>:=]+))", false, Kind::ObfuscateGroup, 1, nullptr},
    {uR"((tavrixCode[\":]?\s*[=:]?\s*[\"']?)((?:(?!tavrixCode)[^\s/?"'\\,;\&#)\]}>:=])+))", true, Kind::ObfuscateGroup, 2, nullptr},
    {uR"((\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3})", false, Kind::Template, 0, u"$1.xxx.xxx.xxx"},
    {uR"((credential[\":]?\s*[=:]?\s*[\"']?)[^\s\"',}\]]+)", true, Kind::Template, 0, u"$1[REDACTED]"},
    {uR"((username[\":]?\s*[=:]?\s*[\"']?)[^\s\"',}\]]+)", true, Kind::Template, 0, u"$1[REDACTED]"},
    {uR"((wss?://[^/\s\"]+)(/[^\s\"]*))", false, Kind::Template, 0, u"$1/[PATH_REDACTED]"},
    {uR"(Basic\s+[A-Za-z0-9+/=]+)", false, Kind::Template, 0, u"Basic [REDACTED]"},
    {uR"((token[\":]?\s*[=:]?\s*[\"']?)[A-Za-z0-9\-_\.]{20,})", true, Kind::Template, 0, u"$1[REDACTED]"},
    {uR"((password[\":]?\s*[=:]?\s*[\"']?)[^\s\"',}\]]+)", true, Kind::Template, 0, u"$1[REDACTED]"},
}};

// Compiled once for the process; a pattern that fails to compile is a programming error.
const std::array<std::unique_ptr<icu::RegexPattern>, 9>& compiledPatterns()
{
    static const auto patterns = [] {
        std::array<std::unique_ptr<icu::RegexPattern>, 9> out;
        for (size_t i = 0; i < kRules.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            const icu::UnicodeString text(kRules[i].pattern);
            out[i].reset(icu::RegexPattern::compile(
                text, kRules[i].caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
            if (U_FAILURE(status) || !out[i]) {
                std::fprintf(stderr, "LogSanitizer: rule %zu does not compile (%s)\n", i + 1, u_errorName(status));
                std::abort();
            }
        }
        return out;
    }();
    return patterns;
}

// Matchers hold per-search state, so each thread keeps its own set.
icu::RegexMatcher& matcherFor(size_t rule)
{
    thread_local std::array<std::unique_ptr<icu::RegexMatcher>, 9> matchers;
    auto& matcher = matchers[rule];
    if (!matcher) {
        UErrorCode status = U_ZERO_ERROR;
        matcher.reset(compiledPatterns()[rule]->matcher(status));
        if (U_FAILURE(status) || !matcher)
            std::abort();
    }
    return *matcher;
}

// Matchers are pointed here between uses so they never refer to a string being edited.
const icu::UnicodeString& emptyText()
{
    static const icu::UnicodeString empty;
    return empty;
}

QString toQString(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

void obfuscateGroups(icu::UnicodeString& text, size_t rule)
{
    icu::RegexMatcher& matcher = matcherFor(rule);
    matcher.reset(text);
    struct Range { int32_t start; int32_t end; };
    std::vector<Range> ranges;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher.find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher.start(kRules[rule].group, status);
        const int32_t end = matcher.end(kRules[rule].group, status);
        if (U_SUCCESS(status) && start >= 0 && end >= start)
            ranges.push_back({start, end});
        status = U_ZERO_ERROR;
    }
    matcher.reset(emptyText());
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        if (it->end > text.length())
            continue;
        icu::UnicodeString code;
        text.extractBetween(it->start, it->end, code);
        const QString obfuscated = obfuscateCode(toQString(code));
        text.replace(it->start, it->end - it->start,
                     icu::UnicodeString(reinterpret_cast<const char16_t*>(obfuscated.utf16()), obfuscated.size()));
    }
}

void replaceAll(icu::UnicodeString& text, size_t rule)
{
    icu::RegexMatcher& matcher = matcherFor(rule);
    matcher.reset(text);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher.find(status)) {
        matcher.reset(emptyText());
        return;
    }
    matcher.reset();
    icu::UnicodeString result = matcher.replaceAll(icu::UnicodeString(kRules[rule].replacement), status);
    matcher.reset(emptyText());
    if (U_SUCCESS(status))
        text = std::move(result);
}

// ---------------------------------------------------------------------------------------------
// The scanner: the same nine rules as hand-written matchers that try the alternatives in the
// order a backtracking matcher does. It handles text whose characters outside ASCII are all
// "other" characters for every rule: no digit, no blank, nothing that folds to an ASCII letter.

// Characters outside ASCII that the expressions treat specially: decimal digits and blanks of
// any script, and letters that match ASCII letters without regard to case (KELVIN SIGN, LONG S,
// sharp s, ligatures, dotted capital I, ...). Unpaired surrogates are left to ICU as well.
class SpecialCharacters {
public:
    SpecialCharacters()
    {
        UErrorCode status = U_ZERO_ERROR;
        set_.applyPattern(icu::UnicodeString(u"[[:White_Space:][:Z:][:Nd:]]"), status);
        icu::UnicodeString asciiLetters(u"[A-Za-z]");
        icu::UnicodeSet closure(asciiLetters, status);
        closure.closeOver(USET_CASE_INSENSITIVE);
        closure.removeAllStrings();
        set_.addAll(closure);
        const icu::UnicodeSet folding(icu::UnicodeString(u"[:Changes_When_Casefolded:]"), status);
        if (U_FAILURE(status))
            std::abort();
        for (int32_t r = 0; r < folding.getRangeCount(); ++r) {
            for (UChar32 c = folding.getRangeStart(r); c <= folding.getRangeEnd(r); ++c) {
                if (u_foldCase(c, U_FOLD_CASE_DEFAULT) < 0x80) {
                    set_.add(c);
                    continue;
                }
                UChar in[2];
                int32_t inLength = 0;
                U16_APPEND_UNSAFE(in, inLength, c);
                UChar folded[8];
                UErrorCode foldStatus = U_ZERO_ERROR;
                const int32_t length = u_strFoldCase(folded, 8, in, inLength, U_FOLD_CASE_DEFAULT, &foldStatus);
                for (int32_t i = 0; U_SUCCESS(foldStatus) && i < length; ++i) {
                    if (folded[i] < 0x80)
                        set_.add(c);
                }
            }
        }
        set_.add(0xd800, 0xdfff);
        set_.remove(0, 0x7f);
        set_.freeze();
        for (int32_t r = 0; r < set_.getRangeCount(); ++r) {
            for (UChar32 c = set_.getRangeStart(r); c <= set_.getRangeEnd(r) && c <= 0xffff; ++c)
                basic_.set(static_cast<size_t>(c));
        }
    }

    bool containsUnit(char16_t unit) const { return basic_.test(unit); }
    bool contains(UChar32 c) const { return c <= 0xffff ? basic_.test(static_cast<size_t>(c)) : set_.contains(c); }

private:
    icu::UnicodeSet set_;
    std::bitset<0x10000> basic_;
};

const SpecialCharacters& specialCharacters()
{
    static const SpecialCharacters special;
    return special;
}

// The ASCII characters a text holds, letters folded to lower case.
struct CharMask {
    uint64_t low = 0;
    uint64_t high = 0;

    constexpr void add(char16_t c)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c | 0x20);
        if (c < 64)
            low |= uint64_t{1} << c;
        else
            high |= uint64_t{1} << (c - 64);
    }
    constexpr bool covers(const CharMask& needed) const
    {
        return (low & needed.low) == needed.low && (high & needed.high) == needed.high;
    }
    constexpr CharMask& operator|=(const CharMask& other)
    {
        low |= other.low;
        high |= other.high;
        return *this;
    }
};

constexpr CharMask maskOf(const char* text)
{
    CharMask mask;
    for (; *text; ++text)
        mask.add(static_cast<char16_t>(*text));
    return mask;
}

constexpr CharMask kDigits = maskOf("0123456789");

// Null when the text holds a character the scanner leaves to ICU.
struct Survey {
    bool plain = true;
    CharMask present;
};

Survey survey(const char16_t* s, qsizetype n)
{
    Survey result;
    const SpecialCharacters* special = nullptr;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            result.present.add(c);
            continue;
        }
        if (!special)
            special = &specialCharacters();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            if (special->contains(static_cast<UChar32>(QChar::surrogateToUcs4(c, s[i + 1])))) {
                result.plain = false;
                return result;
            }
            ++i;
        } else if (special->containsUnit(c)) {
            result.plain = false;
            return result;
        }
    }
    return result;
}

// ICU's \s on ASCII: tab, line feed, vertical tab, form feed, carriage return and space.
constexpr bool isBlank(char16_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0d);
}

constexpr bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

constexpr bool isAsciiAlnum(char16_t c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Ends a join code.
constexpr bool isCodeEnd(char16_t c)
{
    switch (c) {
    case '/': case '?': case '"': case '\'': case '\\': case ',': case ';': case '&': case '#':
    case ':': case '=': case ')': case ']': case '}': case '>':
        return true;
    default:
        return isBlank(c);
    }
}

// [^\s"',}\]]
constexpr bool isSecretChar(char16_t c)
{
    return !(isBlank(c) || c == '"' || c == '\'' || c == ',' || c == '}' || c == ']');
}

// [A-Za-z0-9\-_\.]
constexpr bool isTokenChar(char16_t c)
{
    return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.';
}

// [A-Za-z0-9+/=]
constexpr bool isBase64Char(char16_t c)
{
    return isAsciiAlnum(c) || c == '+' || c == '/' || c == '=';
}

struct Text {
    const char16_t* s;
    qsizetype n;

    char16_t at(qsizetype i) const { return i < n ? s[i] : char16_t{0}; }

    template <class Pred>
    qsizetype runEnd(qsizetype i, Pred pred) const
    {
        while (i < n && pred(s[i]))
            ++i;
        return i;
    }

    // Case-sensitive: `literal` as written. Otherwise `literal` is lower-case letters only.
    bool hasAt(qsizetype i, const char* literal, qsizetype length, bool caseInsensitive) const
    {
        if (i + length > n)
            return false;
        for (qsizetype k = 0; k < length; ++k) {
            const char16_t c = caseInsensitive ? static_cast<char16_t>(s[i + k] | 0x20) : s[i + k];
            if (c != static_cast<char16_t>(literal[k]))
                return false;
        }
        return true;
    }
};

// A match: text[start, keepEnd) stays, text[keepEnd, end) is replaced.
struct Match {
    qsizetype start = 0;
    qsizetype keepEnd = 0;
    qsizetype end = 0;
};

enum class Value { Code, KeyedCode, Secret, Token };

constexpr char kCodeKey[] = "tavrixcode";
constexpr qsizetype kCodeKeyLength = sizeof(kCodeKey) - 1;

qsizetype valueEnd(const Text& t, qsizetype p, Value value)
{
    switch (value) {
    case Value::Code: {
        const qsizetype e = t.runEnd(p, [](char16_t c) { return !isCodeEnd(c); });
        return e > p ? e : -1;
    }
    case Value::KeyedCode: {
        qsizetype e = p;
        while (e < t.n && !isCodeEnd(t.s[e]) && !t.hasAt(e, kCodeKey, kCodeKeyLength, true))
            ++e;
        return e > p ? e : -1;
    }
    case Value::Secret: {
        const qsizetype e = t.runEnd(p, isSecretChar);
        return e > p ? e : -1;
    }
    case Value::Token: {
        const qsizetype e = t.runEnd(p, isTokenChar);
        return e - p >= 20 ? e : -1;
    }
    }
    return -1;
}

// After the key: [\":]?\s*[=:]?\s*[\"']? and then the value. The optional parts are tried taken
// first, then skipped; a blank run shorter than the longest only leads to a blank (which no value
// starts with) or to a place already tried, so only the longest is tried.
bool matchAfterKey(const Text& t, qsizetype p, Value value, Match& match)
{
    for (int takeQuoteOrColon = 1; takeQuoteOrColon >= 0; --takeQuoteOrColon) {
        qsizetype p1 = p;
        if (takeQuoteOrColon) {
            if (t.at(p1) != '"' && t.at(p1) != ':')
                continue;
            ++p1;
        }
        p1 = t.runEnd(p1, isBlank);
        for (int takeSeparator = 1; takeSeparator >= 0; --takeSeparator) {
            qsizetype p2 = p1;
            if (takeSeparator) {
                if (t.at(p2) != '=' && t.at(p2) != ':')
                    continue;
                ++p2;
            }
            p2 = t.runEnd(p2, isBlank);
            for (int takeQuote = 1; takeQuote >= 0; --takeQuote) {
                qsizetype p3 = p2;
                if (takeQuote) {
                    if (t.at(p3) != '"' && t.at(p3) != '\'')
                        continue;
                    ++p3;
                }
                const qsizetype e = valueEnd(t, p3, value);
                if (e >= 0) {
                    match.keepEnd = p3;
                    match.end = e;
                    return true;
                }
            }
        }
    }
    return false;
}

struct ScanRule {
    enum class Shape { CodeSegment, Key, Ipv4, WebSocket, Basic };
    Shape shape;
    const char* literal;  // CodeSegment, Key (lower case): the fixed text the match starts with
    Value value;          // Key
    bool obfuscate;       // the replaced part becomes obfuscateCode of itself, else `suffix`
    const char* suffix;
    CharMask needs;       // characters every match holds
    CharMask adds;        // characters a replacement may bring in
};

bool findMatch(const ScanRule& rule, const Text& t, qsizetype from, Match& match)
{
    switch (rule.shape) {
    case ScanRule::Shape::CodeSegment: {
        const qsizetype length = static_cast<qsizetype>(std::char_traits<char>::length(rule.literal));
        for (qsizetype i = from; i + length < t.n; ++i) {
            if (t.s[i] != static_cast<char16_t>(rule.literal[0]) || !t.hasAt(i, rule.literal, length, false))
                continue;
            const qsizetype e = valueEnd(t, i + length, Value::Code);
            if (e >= 0) {
                match = {i, i + length, e};
                return true;
            }
        }
        return false;
    }
    case ScanRule::Shape::Key: {
        const qsizetype length = static_cast<qsizetype>(std::char_traits<char>::length(rule.literal));
        const char16_t first = static_cast<char16_t>(rule.literal[0]);
        for (qsizetype i = from; i + length <= t.n; ++i) {
            if (static_cast<char16_t>(t.s[i] | 0x20) != first || !t.hasAt(i, rule.literal, length, true))
                continue;
            match.start = i;
            if (matchAfterKey(t, i + length, rule.value, match))
                return true;
        }
        return false;
    }
    case ScanRule::Shape::Ipv4: {
        // (\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3}: each of the first three digit runs must be whole
        // (one to three digits) and end at a dot; the last takes up to three digits.
        for (qsizetype i = from; i < t.n; ++i) {
            if (!isDigit(t.s[i]))
                continue;
            qsizetype p = i;
            qsizetype firstEnd = 0;
            bool ok = true;
            for (int group = 0; group < 3 && ok; ++group) {
                const qsizetype e = t.runEnd(p, isDigit);
                ok = e > p && e - p <= 3 && t.at(e) == '.';
                if (group == 0)
                    firstEnd = e;
                p = e + 1;
            }
            if (!ok || !isDigit(t.at(p)))
                continue;
            qsizetype e = p + 1;
            while (e < t.n && e - p < 3 && isDigit(t.s[e]))
                ++e;
            match = {i, firstEnd, e};
            return true;
        }
        return false;
    }
    case ScanRule::Shape::WebSocket: {
        // (wss?://[^/\s\"]+)(/[^\s\"]*)
        for (qsizetype i = from; i + 5 < t.n; ++i) {
            if (t.s[i] != 'w' || t.s[i + 1] != 's')
                continue;
            qsizetype p = i + 2;
            if (t.at(p) == 's')
                ++p;
            if (!t.hasAt(p, "://", 3, false))
                continue;
            p += 3;
            const qsizetype hostEnd = t.runEnd(p, [](char16_t c) { return c != '/' && c != '"' && !isBlank(c); });
            if (hostEnd == p || t.at(hostEnd) != '/')
                continue;
            match = {i, hostEnd, t.runEnd(hostEnd + 1, [](char16_t c) { return c != '"' && !isBlank(c); })};
            return true;
        }
        return false;
    }
    case ScanRule::Shape::Basic: {
        // Basic\s+[A-Za-z0-9+/=]+
        for (qsizetype i = from; i + 6 < t.n; ++i) {
            if (t.s[i] != 'B' || !t.hasAt(i, "Basic", 5, false))
                continue;
            const qsizetype blanksEnd = t.runEnd(i + 5, isBlank);
            if (blanksEnd == i + 5)
                continue;
            const qsizetype e = t.runEnd(blanksEnd, isBase64Char);
            if (e == blanksEnd)
                continue;
            match = {i, i, e};
            return true;
        }
        return false;
    }
    }
    return false;
}

void appendObfuscated(QString& out, const unsigned char* bytes, qsizetype count)
{
    const qsizetype base = out.size();
    out.resize(base + 4 + 2 * count);
    QChar* d = out.data() + base;
    *d++ = QLatin1Char('O');
    *d++ = QLatin1Char('B');
    *d++ = QLatin1Char('F');
    *d++ = QLatin1Char(':');
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned value = bytes[i] ^ kObfuscationKey[static_cast<size_t>(i) % 3];
        *d++ = QLatin1Char(kHex[value >> 4]);
        *d++ = QLatin1Char(kHex[value & 0xf]);
    }
}

void appendObfuscated(QString& out, QStringView code)
{
    bool ascii = true;
    for (const QChar c : code)
        ascii = ascii && c.unicode() < 0x80;
    if (!ascii) {
        const QByteArray bytes = code.toUtf8();
        appendObfuscated(out, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
        return;
    }
    std::array<unsigned char, 64> small;
    std::vector<unsigned char> large;
    unsigned char* bytes = small.data();
    if (code.size() > static_cast<qsizetype>(small.size())) {
        large.resize(static_cast<size_t>(code.size()));
        bytes = large.data();
    }
    for (qsizetype i = 0; i < code.size(); ++i)
        bytes[i] = static_cast<unsigned char>(code[i].unicode());
    appendObfuscated(out, bytes, code.size());
}

// Replaces every match, left to right, each search starting where the last match ended.
bool applyRule(const ScanRule& rule, QString& text)
{
    const Text t{reinterpret_cast<const char16_t*>(text.utf16()), text.size()};
    Match match;
    if (!findMatch(rule, t, 0, match))
        return false;
    QString out;
    out.reserve(t.n + 32);
    qsizetype last = 0;
    do {
        out.append(QStringView(t.s + last, match.keepEnd - last));
        if (rule.obfuscate)
            appendObfuscated(out, QStringView(t.s + match.keepEnd, match.end - match.keepEnd));
        else
            out.append(QLatin1String(rule.suffix));
        last = match.end;
    } while (findMatch(rule, t, last, match));
    out.append(QStringView(t.s + last, t.n - last));
    text = std::move(out);
    return true;
}

constexpr CharMask kObfuscatedChars = maskOf("OBF:0123456789abcdef");
constexpr CharMask kRedactedChars = maskOf("[REDACTED]");

const std::array<ScanRule, 9> kScanRules = {{
    {ScanRule::Shape::CodeSegment, "deviceTavrix/", Value::Code, true, nullptr, maskOf("deviceTavrix/"), kObfuscatedChars},
    {ScanRule::Shape::Key, kCodeKey, Value::KeyedCode, true, nullptr, maskOf("tavrixcode"), kObfuscatedChars},
    {ScanRule::Shape::Ipv4, nullptr, Value::Code, false, ".xxx.xxx.xxx", maskOf("."), maskOf(".x")},
    {ScanRule::Shape::Key, "credential", Value::Secret, false, "[REDACTED]", maskOf("credential"), kRedactedChars},
    {ScanRule::Shape::Key, "username", Value::Secret, false, "[REDACTED]", maskOf("username"), kRedactedChars},
    {ScanRule::Shape::WebSocket, nullptr, Value::Code, false, "/[PATH_REDACTED]", maskOf("ws:/"), maskOf("/[PATH_REDACTED]")},
    {ScanRule::Shape::Basic, nullptr, Value::Code, false, "Basic [REDACTED]", maskOf("Basic"), maskOf("Basic [REDACTED]")},
    {ScanRule::Shape::Key, "token", Value::Token, false, "[REDACTED]", maskOf("token"), kRedactedChars},
    {ScanRule::Shape::Key, "password", Value::Secret, false, "[REDACTED]", maskOf("password"), kRedactedChars},
}};

} // namespace

QString obfuscateCode(const QString& code)
{
    const QByteArray bytes = code.toUtf8();
    QString out;
    appendObfuscated(out, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    return out;
}

QString sanitizeWithRegex(const QString& message)
{
    icu::UnicodeString text(reinterpret_cast<const char16_t*>(message.utf16()), message.size());
    for (size_t rule = 0; rule < kRules.size(); ++rule) {
        if (kRules[rule].kind == Kind::ObfuscateGroup)
            obfuscateGroups(text, rule);
        else
            replaceAll(text, rule);
    }
    return toQString(text);
}

QString sanitize(const QString& message)
{
    const Survey found = survey(reinterpret_cast<const char16_t*>(message.utf16()), message.size());
    if (!found.plain)
        return sanitizeWithRegex(message);
    CharMask present = found.present;
    QString text = message;
    for (const ScanRule& rule : kScanRules) {
        // A rule whose characters are not all in the text cannot match; the IPv4 rule also needs a digit.
        if (!present.covers(rule.needs))
            continue;
        if (rule.shape == ScanRule::Shape::Ipv4 && (present.low & kDigits.low) == 0)
            continue;
        if (applyRule(rule, text))
            present |= rule.adds;
    }
    return text;
}
