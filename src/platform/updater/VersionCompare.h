#pragma once

#include <QString>

// Orders version texts the way release numbers are meant: digit runs compare as numbers
// ("1.10" > "1.9"), trailing zero parts do not count ("1.0" == "1.0.0"), and a letter part after
// the common prefix marks a pre-release ("1.0b2" < "1.0"). Build numbers are plain versions too.
namespace VersionCompare {

// A version starts with a digit and holds only letters, digits and the separators . - + _ and space.
bool isValid(const QString& version);

// Negative when a is older than b, 0 when they are the same release, positive when a is newer.
// Only meaningful for valid versions.
int compare(const QString& a, const QString& b);

// A release as a feed names it: the version people see and the build number.
struct Release {
    QString shortVersion; // may be empty
    QString build;
};

// The short versions decide when both releases have one and they differ; the build numbers decide
// otherwise, so "1.10 (3)" is newer than "1.9 (7)" and "1.2 (7)" is newer than "1.2 (5)".
int compareReleases(const Release& a, const Release& b);

} // namespace VersionCompare
