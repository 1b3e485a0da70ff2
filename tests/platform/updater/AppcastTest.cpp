/*
 * Tests parsing of update feeds into items and the newest release. Each test builds a feed from
 * the fixture helpers or raw XML, calls Appcast::parse once and checks its error kind, detail text
 * and items. Unreadable dates and links are left empty rather than failing the item. The newest
 * item is chosen by version comparison, and malformed documents are sorted into distinct error
 * kinds.
 */
#include "platform/updater/Appcast.h"

#include "FeedFixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(AppcastTest, ReadsItemsWithTheirFields)
{
    // The first item adds a release-notes link and an HTML description in a CDATA section. The
    // second is written by hand with no version elements and a date without seconds. Its versions
    // sit only in enclosure attributes, under a prefix bound to a different namespace URI than the
    // fixture's.
    const QByteArray document = FeedFixtures::feed(
        FeedFixtures::item(QStringLiteral("1.2.0"), QStringLiteral("120"),
                           QStringLiteral("<rel:releaseNotesLink>https://example.com/notes/1.2.0.html</rel:releaseNotesLink>"
                                          "<description><![CDATA[<h2>New</h2><p>Faster joins</p>]]></description>"))
        + R"(<item><title>Old</title><pubDate>Mon, 2 Nov 2026 08:30 -0130</pubDate>
              <enclosure url="https://example.com/tavrix-1.1.tar.gz" xmlns:r="https://example.com/r"
                         r:version="110" r:shortVersionString="1.1" length="10" type="application/octet-stream"/>
            </item>)");
    const Appcast::Result result = Appcast::parse(document);
    ASSERT_EQ(result.error, Appcast::Error::None) << result.detail.toStdString();
    ASSERT_EQ(result.feed.items.size(), 2u);

    const AppcastItem& first = result.feed.items[0];
    EXPECT_EQ(first.title, QStringLiteral("Version 1.2.0"));
    EXPECT_EQ(first.version, QStringLiteral("120"));
    EXPECT_EQ(first.shortVersion, QStringLiteral("1.2.0"));
    // The fixture's date carries +0000, so 10:00 stays 10:00 in UTC.
    EXPECT_EQ(first.publicationDate, QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(first.releaseNotesLink, QUrl(QStringLiteral("https://example.com/notes/1.2.0.html")));
    // The CDATA content comes back as its raw markup, not as parsed elements.
    EXPECT_EQ(first.description, QStringLiteral("<h2>New</h2><p>Faster joins</p>"));
    EXPECT_EQ(first.downloadLink, QUrl(QStringLiteral("https://downloads.example.com/tavrix/1.2.0")));

    // Versions and the link taken from the enclosure; a negative zone offset applied.
    const AppcastItem& second = result.feed.items[1];
    EXPECT_EQ(second.version, QStringLiteral("110"));
    EXPECT_EQ(second.shortVersion, QStringLiteral("1.1"));
    EXPECT_EQ(second.downloadLink, QUrl(QStringLiteral("https://example.com/tavrix-1.1.tar.gz")));
    // 08:30 at -0130 is 08:30 plus one hour thirty, which gives 10:00 UTC.
    EXPECT_EQ(second.publicationDate, QDateTime(QDate(2026, 11, 2), QTime(10, 0), Qt::UTC));

    ASSERT_TRUE(result.feed.newest().has_value());
    // Build 120 outranks 110.
    EXPECT_EQ(result.feed.newest()->version, QStringLiteral("120"));
}

TEST(AppcastTest, UnreadableDatesAndLinksAreLeftEmpty)
{
    const Appcast::Result result = Appcast::parse(FeedFixtures::feed(
        R"(<item><title>X</title><version>5</version><pubDate>yesterday</pubDate><link>not a url</link></item>)"));
    ASSERT_EQ(result.error, Appcast::Error::None);
    // A pubDate of "yesterday" yields an invalid date, and a link that is not a URL yields an
    // empty one, yet the item is still accepted.
    EXPECT_FALSE(result.feed.items[0].publicationDate.isValid());
    EXPECT_TRUE(result.feed.items[0].downloadLink.isEmpty());
    // With no short version, the displayed version falls back to the build "5", read from an
    // unprefixed version element.
    EXPECT_EQ(result.feed.items[0].displayVersion(), QStringLiteral("5"));
}

TEST(AppcastTest, NewestFollowsVersionsNotOrder)
{
    const Appcast::Result result = Appcast::parse(FeedFixtures::feed(
        FeedFixtures::item(QStringLiteral("1.9"), QStringLiteral("19"))
        + FeedFixtures::item(QStringLiteral("1.10"), QStringLiteral("110"))
        + FeedFixtures::item(QStringLiteral("1.10b1"), QStringLiteral("109"))));
    ASSERT_EQ(result.error, Appcast::Error::None);
    // As text "1.9" would sort after "1.10", and "1.10b1" is listed last, yet the plain 1.10 wins
    // because a pre-release ranks below its release.
    EXPECT_EQ(result.feed.newest()->shortVersion, QStringLiteral("1.10"));
}

TEST(AppcastTest, MalformedFeeds)
{
    struct Case {
        const char* name;
        QByteArray document;
        Appcast::Error expected;
    };
    // Inputs that are not XML at all map to NotXml, including a valid feed cut to its first 150
    // bytes. XML that is not a feed gets NotAFeed, a channel without items gets NoItems, and a
    // missing or badly formed version gets BadVersion.
    const Case cases[] = {
        {"empty", "", Appcast::Error::NotXml},
        {"plain text", "Service unavailable", Appcast::Error::NotXml},
        {"json", R"({"version":"2.0"})", Appcast::Error::NotXml},
        {"cut off", FeedFixtures::feed(FeedFixtures::item("2.0", "200")).left(150), Appcast::Error::NotXml},
        {"html page", "<html><body>Not found</body></html>", Appcast::Error::NotAFeed},
        {"rss without channel", "<rss version=\"2.0\"></rss>", Appcast::Error::NotAFeed},
        {"no items", FeedFixtures::feed(""), Appcast::Error::NoItems},
        {"item without version", FeedFixtures::feed("<item><title>2.0</title></item>"), Appcast::Error::BadVersion},
        {"version with letters first", FeedFixtures::feed(FeedFixtures::item("2.0", "latest")),
         Appcast::Error::BadVersion},
        {"bad short version", FeedFixtures::feed(FeedFixtures::item("v2", "200")), Appcast::Error::BadVersion},
    };
    for (const Case& c : cases) {
        const Appcast::Result result = Appcast::parse(c.document);
        EXPECT_EQ(result.error, c.expected) << c.name;
        // Each failure here also leaves the item list empty and gives a non-empty detail.
        EXPECT_TRUE(result.feed.items.empty()) << c.name;
        EXPECT_FALSE(result.detail.isEmpty()) << c.name;
    }
}

} // namespace
