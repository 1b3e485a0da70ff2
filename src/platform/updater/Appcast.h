#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// One release in an update feed.
struct AppcastItem {
    QString title;
    QString version;      // build number the releases are ordered by
    QString shortVersion; // the version shown to people; may be empty
    QDateTime publicationDate; // invalid when absent or unreadable
    QUrl releaseNotesLink;
    QString description;  // inline release notes, plain text or HTML
    QUrl downloadLink;    // the page that offers the download

    // The version to show: the short version when there is one.
    QString displayVersion() const { return shortVersion.isEmpty() ? version : shortVersion; }
};

// The update feed: an RSS 2.0 document whose channel items describe releases. Elements and
// attributes are matched by local name, whatever namespace prefix the feed uses:
//   <item><title/><pubDate/><version/><shortVersionString/><releaseNotesLink/><description/>
//   <link/><enclosure url="…" version="…" shortVersionString="…"/></item>
// Item elements win over enclosure attributes; the download link is the item's link, else the
// enclosure's URL.
struct Appcast {
    enum class Error { None, NotXml, NotAFeed, NoItems, BadVersion };

    std::vector<AppcastItem> items;

    struct Result;
    static Result parse(const QByteArray& document);
    static QString describe(Error error);

    // The newest release (ties: the first one listed); nothing without items.
    std::optional<AppcastItem> newest() const;
};

struct Appcast::Result {
    Appcast feed;
    Error error = Error::None;
    QString detail; // what went wrong, for the log
};
