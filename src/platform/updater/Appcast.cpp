/*
 * Reads an RSS update feed into a list of releases and picks the newest. parse walks the XML with
 * one QXmlStreamReader. It requires an rss root, collects every item of every channel through
 * readItem, then checks each item's version, so a feed comes back either whole or as an error with
 * an empty list. readItem fills fields from child elements and falls back to the enclosure's
 * attributes for any left empty. parseRfc822 and readUrl turn unreadable dates and addresses into
 * invalid values rather than errors.
 */
#include "platform/updater/Appcast.h"

#include "platform/updater/VersionCompare.h"

#include <QXmlStreamReader>

namespace {

// RFC 822 dates as feeds write them: "Sat, 12 Dec 2026 10:00:00 +0000". The day name and the seconds
// are optional; the zone is a numeric offset, "GMT", "UTC" or "Z". Anything else gives an invalid date.
QDateTime parseRfc822(const QString& text)
{
    // simplified collapses runs of whitespace, so extra spaces between fields do not change the
    // count.
    QStringList fields = text.simplified().split(QLatin1Char(' '));
    // A leading day name is recognised only by its trailing comma and dropped; it is never
    // checked.
    if (!fields.isEmpty() && fields.front().endsWith(QLatin1Char(',')))
        fields.removeFirst();
    // What remains must be exactly day, month, year, time and zone.
    if (fields.size() != 5)
        return {};
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                    QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                    QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                    QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    bool dayOk = false;
    bool yearOk = false;
    const int day = fields[0].toInt(&dayOk);
    // indexOf gives -1 for an unknown month name, which becomes 0 and is refused below.
    const int month = int(months.indexOf(fields[1].toLower())) + 1;
    const int year = fields[2].toInt(&yearOk);
    QTime time = QTime::fromString(fields[3], QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        time = QTime::fromString(fields[3], QStringLiteral("HH:mm"));
    const QDate date(year, month, day);
    // QDate rejects impossible days, such as 31 in a 30-day month, so well-formed fields can still
    // fail here.
    if (!dayOk || !yearOk || month == 0 || !date.isValid() || !time.isValid())
        return {};

    const QString& zone = fields[4];
    int offsetSeconds = 0;
    if (zone == QLatin1String("GMT") || zone == QLatin1String("UTC") || zone == QLatin1String("Z")) {
        offsetSeconds = 0;
    } else if (zone.size() == 5 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))) {
        bool hoursOk = false;
        bool minutesOk = false;
        const int hours = zone.mid(1, 2).toInt(&hoursOk);
        const int minutes = zone.mid(3, 2).toInt(&minutesOk);
        if (!hoursOk || !minutesOk || hours > 23 || minutes > 59)
            return {};
        // For +0130 this is 5400 seconds; for -0500 it is -18000.
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone[0] == QLatin1Char('-') ? -1 : 1);
    } else {
        return {};
    }
    // The clock time is read as UTC and the offset is taken away: 10:00 at +0130 becomes 08:30
    // UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

QUrl readUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // A relative or malformed address becomes an empty URL, so a bad link reads as absent.
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

AppcastItem readItem(QXmlStreamReader& xml)
{
    AppcastItem item;
    QString enclosureVersion;
    QString enclosureShortVersion;
    QUrl enclosureUrl;
    // Reads the item's children up to its end tag. Each branch must consume its element, which is
    // why skipCurrentElement follows the enclosure and any unknown child.
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == QLatin1String("title")) {
            // Title and description take in the text of nested elements, so markup inside them
            // does not cut the read short.
            item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (name == QLatin1String("version")) {
            item.version = xml.readElementText().trimmed();
        } else if (name == QLatin1String("shortVersionString")) {
            item.shortVersion = xml.readElementText().trimmed();
        } else if (name == QLatin1String("pubDate")) {
            item.publicationDate = parseRfc822(xml.readElementText());
        } else if (name == QLatin1String("releaseNotesLink")) {
            item.releaseNotesLink = readUrl(xml.readElementText());
        } else if (name == QLatin1String("description")) {
            item.description = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (name == QLatin1String("link")) {
            item.downloadLink = readUrl(xml.readElementText());
        } else if (name == QLatin1String("enclosure")) {
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                if (attribute.name() == QLatin1String("url"))
                    enclosureUrl = readUrl(attribute.value().toString());
                else if (attribute.name() == QLatin1String("version"))
                    enclosureVersion = attribute.value().trimmed().toString();
                else if (attribute.name() == QLatin1String("shortVersionString"))
                    enclosureShortVersion = attribute.value().trimmed().toString();
            }
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    // Enclosure values only fill what the item's own elements left empty, whatever order the two
    // appear in.
    if (item.version.isEmpty())
        item.version = enclosureVersion;
    if (item.shortVersion.isEmpty())
        item.shortVersion = enclosureShortVersion;
    if (item.downloadLink.isEmpty())
        item.downloadLink = enclosureUrl;
    return item;
}

} // namespace

Appcast::Result Appcast::parse(const QByteArray& document)
{
    Result result;
    QXmlStreamReader xml(document);
    // Fails both for a document with no element and for one that breaks before its first element.
    if (!xml.readNextStartElement()) {
        result.error = Error::NotXml;
        result.detail = xml.hasError() ? xml.errorString() : QStringLiteral("empty document");
        return result;
    }
    if (xml.name() != QLatin1String("rss")) {
        result.error = Error::NotAFeed;
        result.detail = QStringLiteral("root element <%1>").arg(xml.name());
        return result;
    }
    bool sawChannel = false;
    // Elements other than channel are skipped, and items are gathered from every channel, not only
    // the first.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("item"))
                result.feed.items.push_back(readItem(xml));
            else
                xml.skipCurrentElement();
        }
    }
    // readNextStartElement also returns false on an XML error, so the loops above end early; the
    // partial result is discarded here.
    if (xml.hasError()) {
        result = Result{};
        result.error = Error::NotXml;
        result.detail = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
        return result;
    }
    if (!sawChannel) {
        result.error = Error::NotAFeed;
        result.detail = QStringLiteral("no <channel>");
        return result;
    }
    if (result.feed.items.empty()) {
        result.error = Error::NoItems;
        result.detail = QStringLiteral("the channel lists no releases");
        return result;
    }
    // One item with an unreadable version, or with a short version that is present but unreadable,
    // fails the whole feed and empties the list.
    for (const AppcastItem& item : result.feed.items) {
        const bool badShort = !item.shortVersion.isEmpty() && !VersionCompare::isValid(item.shortVersion);
        if (!VersionCompare::isValid(item.version) || badShort) {
            result.error = Error::BadVersion;
            // Feed text is cut to 80 and 40 characters so the log line stays short.
            result.detail = QStringLiteral("item \"%1\" has version \"%2\" (short \"%3\")")
                                .arg(item.title.left(80), item.version.left(40), item.shortVersion.left(40));
            result.feed.items.clear();
            return result;
        }
    }
    return result;
}

QString Appcast::describe(Error error)
{
    switch (error) {
    case Error::None: return QStringLiteral("no error");
    case Error::NotXml: return QStringLiteral("the feed is not XML");
    case Error::NotAFeed: return QStringLiteral("the feed is not an RSS feed");
    case Error::NoItems: return QStringLiteral("the feed lists no releases");
    case Error::BadVersion: return QStringLiteral("the feed holds a release without a readable version");
    }
    return {};
}

std::optional<AppcastItem> Appcast::newest() const
{
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        // compareReleases must return above zero for an item to replace the best so far.
        if (!best
            || VersionCompare::compareReleases({item.shortVersion, item.version},
                                               {best->shortVersion, best->version}) > 0)
            best = item;
    }
    return best;
}
