/*
 * Builds update feed documents for the updater tests. One helper makes an item with a fixed title,
 * date and download link around a given version pair. The other wraps raw item bytes in an RSS
 * channel that declares the rel namespace those items use.
 */
#pragma once

#include <QByteArray>
#include <QString>

// Update feeds as the release server publishes them.
namespace FeedFixtures {

inline QByteArray item(const QString& shortVersion, const QString& build, const QString& extra = {})
{
    // The short version fills %1 three times; extra is inserted unescaped as raw XML inside the
    // item.
    return QStringLiteral(R"(<item>
      <title>Version %1</title>
      <pubDate>Sat, 12 Dec 2026 10:00:00 +0000</pubDate>
      <rel:version>%2</rel:version>
      <rel:shortVersionString>%1</rel:shortVersionString>
      <link>https://downloads.example.com/tavrix/%1</link>
      %3
    </item>)")
        .arg(shortVersion, build, extra)
        .toUtf8();
}

inline QByteArray feed(const QByteArray& items)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:rel="https://example.com/xml-namespaces/releases">
  <channel>
    <title>Vantle Tavrix</title>
    )" + items + R"(
  </channel>
</rss>)";
}

} // namespace FeedFixtures
