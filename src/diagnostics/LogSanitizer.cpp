#include "diagnostics/LogSanitizer.h"

#include "diagnostics/LogSanitizerScanner.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// The rules as regular expressions, matched by ICU as written. sanitize() runs them through the
// scanner, which gives the same output faster, whenever the scanner can classify the text.
namespace {

enum class Kind { ObfuscateGroup, Template };

struct Rule {
    const char16_t* pattern;
    bool caseInsensitive;
    Kind kind;
    int group;                  // ObfuscateGroup: the group holding the code
    const char16_t* replacement; // Template: the replacement text ("$1" is group 1)
};

// A join code runs to the next "/", "?", quote or blank, or to a separator: backslash, ",", ";", "&",
// "#", ":", "=" or a closing bracket. It also ends where the key word comes again; after the path
// segment, also where the key word (in any case) or the segment begins, so that the code after them
// is still found.
const std::array<Rule, 9> kRules = {{
    {uR"(deviceTavrix/((?:(?!(?i:tavrixCode)|deviceTavrix/)[^\s/?"'\\,;\&#)\]}>:=])+))", false, Kind::ObfuscateGroup, 1, nullptr},
    {uR"((tavrixCode[\"':]?\s*[=:]?\s*[\"']?)((?:(?!tavrixCode)[^\s/?"'\\,;\&#)\]}>:=])+))", true, Kind::ObfuscateGroup, 2, nullptr},
    {uR"((\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3})", false, Kind::Template, 0, u"$1.xxx.xxx.xxx"},
    {uR"((credential[\"':]?\s*[=:]?\s*[\"']?)[^\s\"',}\]]+)", true, Kind::Template, 0, u"$1[REDACTED]"},
    {uR"((username[\"':]?\s*[=:]?\s*[\"']?)[^\s\"',}\]]+)", true, Kind::Template, 0, u"$1[REDACTED]"},
    {uR"((wss?://[^/\s\"]+)(/[^\s\"]*))", false, Kind::Template, 0, u"$1/[PATH_REDACTED]"},
    {uR"(Basic\s+[A-Za-z0-9+/=]+)", false, Kind::Template, 0, u"Basic [REDACTED]"},
    {uR"((token[\"':]?\s*[=:]?\s*[\"']?)[A-Za-z0-9\-_\.]{20,})", true, Kind::Template, 0, u"$1[REDACTED]"},
    {uR"((password[\"':]?\s*[=:]?\s*[\"']?)[^\s\"',}\]]+)", true, Kind::Template, 0, u"$1[REDACTED]"},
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

} // namespace

QString obfuscateCode(const QString& code)
{
    QString out;
    LogSanitizerScanner::appendObfuscated(out, code);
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
    if (!LogSanitizerScanner::canScan(message))
        return sanitizeWithRegex(message);
    return LogSanitizerScanner::sanitize(message);
}
