#include "diagnostics/LogSanitizerScanner.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::array<unsigned char, 3> kObfuscationKey = {0x5a, 0xc3, 0x17};
constexpr char kHex[] = "0123456789abcdef";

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

// First i in [from, n) with (s[i] | fold) == target, else n. With fold 0x20 and a lower-case
// letter as target, this finds the letter in either case.
qsizetype findUnit(const char16_t* s, qsizetype n, qsizetype from, char16_t target, char16_t fold)
{
    qsizetype i = from;
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(target));
    const __m128i folding = _mm_set1_epi16(static_cast<short>(fold));
    for (; i + 8 <= n; i += 8) {
        const __m128i units = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), folding);
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted));
        if (hits)
            return i + (std::countr_zero(static_cast<unsigned>(hits)) >> 1);
    }
#endif
    for (; i < n; ++i) {
        if ((s[i] | fold) == target)
            return i;
    }
    return n;
}

// First i in [0, n) with s[i] outside ASCII, else n.
qsizetype findNonAscii(const char16_t* s, qsizetype n)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xff80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i units = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), high);
        const int ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(units, zero));
        if (ascii != 0xffff)
            return i + (std::countr_zero(static_cast<unsigned>(~ascii)) >> 1);
    }
#endif
    for (; i < n; ++i) {
        if (s[i] >= 0x80)
            return i;
    }
    return n;
}

// Whether every character of the text is one the scanner classifies; otherwise ICU runs the rules.
bool isPlain(const char16_t* s, qsizetype n)
{
    qsizetype i = findNonAscii(s, n);
    if (i == n)
        return true;
    const SpecialCharacters& special = specialCharacters();
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80)
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            if (special.contains(static_cast<UChar32>(QChar::surrogateToUcs4(c, s[i + 1]))))
                return false;
            ++i;
        } else if (special.containsUnit(c)) {
            return false;
        }
    }
    return true;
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

constexpr char kCodeSegment[] = "deviceTavrix/";
constexpr qsizetype kCodeSegmentLength = sizeof(kCodeSegment) - 1;
constexpr char kCodeKey[] = "tavrixcode";
constexpr qsizetype kCodeKeyLength = sizeof(kCodeKey) - 1;

qsizetype valueEnd(const Text& t, qsizetype p, Value value)
{
    switch (value) {
    case Value::Code:
    case Value::KeyedCode: {
        // A code also ends where the key word begins; after the path segment, also where the
        // segment comes again, so that their rules still see the code that follows them.
        const bool afterSegment = value == Value::Code;
        qsizetype e = p;
        while (e < t.n && !isCodeEnd(t.s[e]) && !t.hasAt(e, kCodeKey, kCodeKeyLength, true)
               && !(afterSegment && t.hasAt(e, kCodeSegment, kCodeSegmentLength, false)))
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

// After the key: [\"':]?\s*[=:]?\s*[\"']? and then the value. The optional parts are tried taken
// first, then skipped; a blank run shorter than the longest only leads to a blank (which no value
// starts with) or to a place already tried, so only the longest is tried.
bool matchAfterKey(const Text& t, qsizetype p, Value value, Match& match)
{
    for (int takeQuoteOrColon = 1; takeQuoteOrColon >= 0; --takeQuoteOrColon) {
        qsizetype p1 = p;
        if (takeQuoteOrColon) {
            if (t.at(p1) != '"' && t.at(p1) != '\'' && t.at(p1) != ':')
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
    qsizetype literalLength;
    Value value;          // Key
    bool obfuscate;       // the replaced part becomes obfuscateCode of itself, else `suffix`
    const char* suffix;
    // Every match holds this character (in either case when `fold` is 0x20) this far from its
    // start; the search looks for it first.
    char16_t anchor;
    char16_t fold;
    qsizetype anchorOffset;
};

bool matchAt(const ScanRule& rule, const Text& t, qsizetype i, Match& match)
{
    switch (rule.shape) {
    case ScanRule::Shape::CodeSegment: {
        const qsizetype length = rule.literalLength;
        if (!t.hasAt(i, rule.literal, length, false))
            return false;
        const qsizetype e = valueEnd(t, i + length, Value::Code);
        if (e < 0)
            return false;
        match = {i, i + length, e};
        return true;
    }
    case ScanRule::Shape::Key: {
        const qsizetype length = rule.literalLength;
        if (!t.hasAt(i, rule.literal, length, true))
            return false;
        match.start = i;
        return matchAfterKey(t, i + length, rule.value, match);
    }
    case ScanRule::Shape::WebSocket: {
        // (wss?://[^/\s\"]+)(/[^\s\"]*)
        if (t.at(i + 1) != 's')
            return false;
        qsizetype p = i + 2;
        if (t.at(p) == 's')
            ++p;
        if (!t.hasAt(p, "://", 3, false))
            return false;
        p += 3;
        const qsizetype hostEnd = t.runEnd(p, [](char16_t c) { return c != '/' && c != '"' && !isBlank(c); });
        if (hostEnd == p || t.at(hostEnd) != '/')
            return false;
        match = {i, hostEnd, t.runEnd(hostEnd + 1, [](char16_t c) { return c != '"' && !isBlank(c); })};
        return true;
    }
    case ScanRule::Shape::Basic: {
        // Basic\s+[A-Za-z0-9+/=]+
        if (!t.hasAt(i, "Basic", 5, false))
            return false;
        const qsizetype blanksEnd = t.runEnd(i + 5, isBlank);
        if (blanksEnd == i + 5)
            return false;
        const qsizetype e = t.runEnd(blanksEnd, isBase64Char);
        if (e == blanksEnd)
            return false;
        match = {i, i, e};
        return true;
    }
    case ScanRule::Shape::Ipv4:
        break;
    }
    return false;
}

// (\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3}, searched by its first dot. A start must begin a run of one to
// three digits that reaches that dot, so each dot has one candidate start: as far back over digits
// as three places and `from` allow. Later starts before the same dot fail the same way.
bool findIpv4(const Text& t, qsizetype from, Match& match)
{
    for (qsizetype dot = from; (dot = findUnit(t.s, t.n, dot, '.', 0)) < t.n; ++dot) {
        qsizetype start = dot;
        while (start > from && dot - start < 3 && isDigit(t.s[start - 1]))
            --start;
        if (start == dot)
            continue;
        qsizetype p = dot + 1;
        bool ok = true;
        for (int group = 0; group < 2 && ok; ++group) {
            const qsizetype e = t.runEnd(p, isDigit);
            ok = e > p && e - p <= 3 && t.at(e) == '.';
            p = e + 1;
        }
        if (!ok || !isDigit(t.at(p)))
            continue;
        qsizetype e = p + 1;
        while (e < t.n && e - p < 3 && isDigit(t.s[e]))
            ++e;
        match = {start, dot, e};
        return true;
    }
    return false;
}

// The leftmost match starting at or after `from`.
bool findMatch(const ScanRule& rule, const Text& t, qsizetype from, Match& match)
{
    if (rule.shape == ScanRule::Shape::Ipv4)
        return findIpv4(t, from, match);
    for (qsizetype p = from + rule.anchorOffset; (p = findUnit(t.s, t.n, p, rule.anchor, rule.fold)) < t.n; ++p) {
        if (matchAt(rule, t, p - rule.anchorOffset, match))
            return true;
    }
    return false;
}

// Appends "OBF:" and the hex of the bytes XOR-ed with the key.
template <class Byte>
void appendBytesObfuscated(QString& out, const Byte* bytes, qsizetype count)
{
    const qsizetype base = out.size();
    out.resize(base + 4 + 2 * count);
    QChar* d = out.data() + base;
    *d++ = QLatin1Char('O');
    *d++ = QLatin1Char('B');
    *d++ = QLatin1Char('F');
    *d++ = QLatin1Char(':');
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned value = static_cast<unsigned char>(bytes[i]) ^ kObfuscationKey[static_cast<size_t>(i) % 3];
        *d++ = QLatin1Char(kHex[value >> 4]);
        *d++ = QLatin1Char(kHex[value & 0xf]);
    }
}

// Replaces every match, left to right, each search starting where the last match ended.
void applyRule(const ScanRule& rule, QString& text)
{
    const Text t{reinterpret_cast<const char16_t*>(text.utf16()), text.size()};
    Match match;
    if (!findMatch(rule, t, 0, match))
        return;
    QString out;
    out.reserve(t.n + 32);
    qsizetype last = 0;
    do {
        out.append(QStringView(t.s + last, match.keepEnd - last));
        if (rule.obfuscate)
            LogSanitizerScanner::appendObfuscated(out, QStringView(t.s + match.keepEnd, match.end - match.keepEnd));
        else
            out.append(QLatin1String(rule.suffix));
        last = match.end;
    } while (findMatch(rule, t, last, match));
    out.append(QStringView(t.s + last, t.n - last));
    text = std::move(out);
}

constexpr qsizetype lengthOf(const char* text)
{
    return static_cast<qsizetype>(std::char_traits<char>::length(text));
}

const std::array<ScanRule, 9> kScanRules = {{
    {ScanRule::Shape::CodeSegment, kCodeSegment, kCodeSegmentLength, Value::Code, true, nullptr, 'T', 0, 6},
    {ScanRule::Shape::Key, kCodeKey, kCodeKeyLength, Value::KeyedCode, true, nullptr, 'x', 0x20, 5},
    {ScanRule::Shape::Ipv4, nullptr, 0, Value::Code, false, ".xxx.xxx.xxx", '.', 0, 0},
    {ScanRule::Shape::Key, "credential", lengthOf("credential"), Value::Secret, false, "[REDACTED]", 'd', 0x20, 3},
    {ScanRule::Shape::Key, "username", lengthOf("username"), Value::Secret, false, "[REDACTED]", 'm', 0x20, 6},
    {ScanRule::Shape::WebSocket, nullptr, 0, Value::Code, false, "/[PATH_REDACTED]", 'w', 0, 0},
    {ScanRule::Shape::Basic, nullptr, 0, Value::Code, false, "Basic [REDACTED]", 'B', 0, 0},
    {ScanRule::Shape::Key, "token", lengthOf("token"), Value::Token, false, "[REDACTED]", 'k', 0x20, 2},
    {ScanRule::Shape::Key, "password", lengthOf("password"), Value::Secret, false, "[REDACTED]", 'w', 0x20, 4},
}};

} // namespace

namespace LogSanitizerScanner {

bool canScan(QStringView text)
{
    return isPlain(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

QString sanitize(const QString& message)
{
    QString text = message;
    for (const ScanRule& rule : kScanRules)
        applyRule(rule, text);
    return text;
}

void appendObfuscated(QString& out, QStringView code)
{
    for (const QChar c : code) {
        if (c.unicode() >= 0x80) {
            const QByteArray bytes = code.toUtf8();
            appendBytesObfuscated(out, bytes.constData(), bytes.size());
            return;
        }
    }
    // ASCII: each unit is its own UTF-8 byte.
    appendBytesObfuscated(out, code.utf16(), code.size());
}

} // namespace LogSanitizerScanner
