#pragma once

// Whether a sanitiser lets a join code through, whichever of its rules overlap. Every run of digits
// that follows a code key in any of the rules' forms ("deviceTavrix/" as written; "tavrixCode" in any
// case, then an optional quote or colon, blanks, an optional "=" or ":", blanks and an optional
// quote) must be obfuscated or removed. The runs' digits are moved on among their script's ten
// digits, which no rule tells apart, through all ten places: a digit left in clear is a character
// of the output that follows them; the hex digits of an obfuscated one do not, as the key changes
// the low half of every byte.
// Shared by the unit tests and the fuzz target.

#include <QList>
#include <QString>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace joincode {

// The UTF-16 units of the digit runs that follow a code key.
inline std::vector<bool> codeDigits(const QString& text)
{
    static const auto compile = [](const char16_t* pattern, uint32_t flags) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
        if (U_FAILURE(status))
            std::abort();
        return compiled;
    };
    static const std::unique_ptr<icu::RegexPattern> forms[] = {
        compile(uR"(deviceTavrix/(\d+))", 0),
        compile(uR"(tavrixCode[\"':]?\s*[=:]?\s*[\"']?(\d+))", UREGEX_CASE_INSENSITIVE),
    };
    std::vector<bool> marked(static_cast<size_t>(text.size()), false);
    const icu::UnicodeString unicode(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    for (const auto& form : forms) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(form->matcher(unicode, status));
        // Every key, also one that starts inside an earlier match.
        for (int64_t from = 0; from < unicode.length() && matcher->find(from, status) && U_SUCCESS(status);) {
            for (int32_t i = matcher->start(1, status); i < matcher->end(1, status); ++i)
                marked[static_cast<size_t>(i)] = true;
            from = matcher->start(status) + 1;
        }
    }
    return marked;
}

// The text with each marked digit moved `shift` places on among its script's ten digits.
inline QString withShiftedDigits(const QString& text, const std::vector<bool>& marked, int shift)
{
    QString out = text;
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    const int32_t length = static_cast<int32_t>(out.size());
    for (int32_t i = 0; i < length;) {
        int32_t at = i;
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (!marked[static_cast<size_t>(at)])
            continue;
        const int32_t value = u_charDigitValue(c);
        U16_APPEND_UNSAFE(units, at, c - value + (value + shift) % 10); // a script's digits share a plane
    }
    return out;
}

// Empty when no code digit of `message` reaches the output of `sanitizer` in clear; otherwise
// what was seen.
template <class Sanitizer>
QString leakedJoinCode(const QString& message, Sanitizer sanitizer)
{
    const std::vector<bool> marked = codeDigits(message);
    if (std::find(marked.begin(), marked.end(), true) == marked.end())
        return {};
    const QString clean = sanitizer(message);
    const QList<uint> base = clean.toUcs4();
    std::vector<bool> follows(static_cast<size_t>(base.size()));
    for (qsizetype i = 0; i < base.size(); ++i)
        follows[static_cast<size_t>(i)] = u_charDigitValue(static_cast<UChar32>(base[i])) >= 0;
    for (int shift = 1; shift < 10; ++shift) {
        const QString shiftedClean = sanitizer(withShiftedDigits(message, marked, shift));
        const QList<uint> shifted = shiftedClean.toUcs4();
        if (shifted.size() != base.size())
            return QStringLiteral("other code digits change the output's length: ") + clean + QStringLiteral(" / ") + shiftedClean;
        for (qsizetype i = 0; i < base.size(); ++i) {
            const auto at = static_cast<size_t>(i);
            const int32_t from = u_charDigitValue(static_cast<UChar32>(base[i]));
            const int32_t to = u_charDigitValue(static_cast<UChar32>(shifted[i]));
            follows[at] = follows[at] && to == (from + shift) % 10 && shifted[i] - static_cast<uint>(to) == base[i] - static_cast<uint>(from);
        }
    }
    const auto leak = std::find(follows.begin(), follows.end(), true);
    if (leak == follows.end())
        return {};
    return QStringLiteral("code digit in clear at character %1 of: ").arg(leak - follows.begin()) + clean;
}

} // namespace joincode
