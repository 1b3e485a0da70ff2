/*
 * Orders version strings part by part. split cuts a string at separators into runs of digits and
 * runs of other characters. compare walks two such lists side by side and then lets the extra tail
 * of the longer one decide. compareReleases compares short versions before build numbers. Parts
 * are views into the caller's strings, so the split lists live only inside compare.
 */
#include "platform/updater/VersionCompare.h"

#include <QStringView>

#include <vector>

namespace {

struct Part {
    bool numeric = false;
    QStringView text; // digits without leading zeros, or letters
};

bool isSeparator(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('_')
        || c == QLatin1Char(' ');
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

std::vector<Part> split(const QString& version)
{
    std::vector<Part> parts;
    const QStringView text(version);
    qsizetype i = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        const bool numeric = isAsciiDigit(text[i]);
        qsizetype end = i;
        // A run ends at a separator or where digits turn into non-digits: 1.10rc2 gives 1, 10, rc
        // and 2.
        while (end < text.size() && !isSeparator(text[end]) && isAsciiDigit(text[end]) == numeric)
            ++end;
        QStringView run = text.mid(i, end - i);
        if (numeric) {
            // Leading zeros go but one zero stays: 007 becomes 7 and 000 becomes 0.
            while (run.size() > 1 && run.front() == QLatin1Char('0'))
                run = run.mid(1);
        }
        parts.push_back({numeric, run});
        i = end;
    }
    return parts;
}

// Numbers of any length, compared without converting (build numbers can be long).
int compareNumbers(QStringView a, QStringView b)
{
    // With no leading zeros, the longer digit string is the larger number: 10 beats 9.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool isZero(const Part& part) { return part.numeric && part.text == QLatin1String("0"); }

} // namespace

namespace VersionCompare {

bool isValid(const QString& version)
{
    // v1.2 fails on its first character, while 1.2rc1 and 1.2 beta pass.
    if (version.isEmpty() || !isAsciiDigit(version.front()))
        return false;
    for (const QChar c : version) {
        if (!isAsciiDigit(c) && !isAsciiLetter(c) && !isSeparator(c))
            return false;
    }
    return true;
}

int compare(const QString& a, const QString& b)
{
    const std::vector<Part> left = split(a);
    const std::vector<Part> right = split(b);
    const size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
        const Part& l = left[i];
        const Part& r = right[i];
        int order = 0;
        if (l.numeric && r.numeric)
            order = compareNumbers(l.text, r.text);
        else if (l.numeric != r.numeric)
            order = l.numeric ? 1 : -1; // "1.0.1" is newer than "1.0.b"
        else
            order = l.text.compare(r.text, Qt::CaseInsensitive);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    // The longer one decides with its first part that is not a zero: a number makes it newer,
    // letters make it a pre-release of the shorter one.
    const std::vector<Part>& longer = left.size() > right.size() ? left : right;
    const int sign = left.size() > right.size() ? 1 : -1;
    for (size_t i = common; i < longer.size(); ++i) {
        // Zero parts in the tail are ignored, so 1.0 and 1.0.0 compare equal.
        if (isZero(longer[i]))
            continue;
        // For 1.0 against 1.0.1, the tail 1 makes the right side newer, giving -1. Against
        // 1.0.beta, the letters make the right side older, giving 1.
        return longer[i].numeric ? sign : -sign;
    }
    return 0;
}

int compareReleases(const Release& a, const Release& b)
{
    // Short versions decide only when both sides have one and they differ; otherwise the build
    // numbers are compared.
    if (!a.shortVersion.isEmpty() && !b.shortVersion.isEmpty()) {
        if (const int order = compare(a.shortVersion, b.shortVersion); order != 0)
            return order;
    }
    return compare(a.build, b.build);
}

} // namespace VersionCompare
