/*
 * Tests the parser for virtual DeckLink descriptions. It accepts INI-like text with [driver] and
 * [device] sections, # comments and key = value lines, and also a compact form in which ';'
 * separates entries. Parsing returns an optional config and, on failure, writes a message naming
 * the offending line into the error string. loadVirtualDeckLinkConfig accepts either a file path
 * or the description text itself. virtualDeckLinkVersionNumber packs version text into one
 * integer.
 */
#include "platform/decklink_api/VirtualDeckLinkConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(VirtualDeckLinkConfigTest, TextDescribesDriverAndDevices)
{
    // The text exercises a full-line comment and a trailing comment that must be stripped. It uses
    // yes, true and 1 as booleans, and "previous" as the interfaces value. The modes list has an
    // optional pixel format after a colon. The second device has an empty name and no modes key.
    const char* text = R"(
        # two devices
        [driver]
        version = 12.9
        [device]
        name = Studio 4K   # trailing comment
        playback = yes
        capture = true
        duplex = half
        attributes = no
        output = 1
        interfaces = previous
        hdr = no
        audio-capacity = 9600
        modes = 1080p25, 1080i50:2vuy, 2160p25:v210
        [device]
        name =
    )";
    std::string error;
    // error is only filled in on failure; here it is printed if the assertion fails.
    const std::optional<VirtualDeckLinkConfig> config = parseVirtualDeckLinkConfig(text, &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->version, "12.9");
    ASSERT_EQ(config->devices.size(), 2u);
    const VirtualDeckLinkDeviceSpec& first = config->devices[0];
    EXPECT_EQ(first.displayName, "Studio 4K");
    EXPECT_TRUE(first.playback);
    EXPECT_TRUE(first.capture);
    EXPECT_EQ(first.duplex, kDeckLinkDuplexHalf);
    EXPECT_FALSE(first.hasProfileAttributes);
    EXPECT_TRUE(first.hasOutput);
    EXPECT_TRUE(first.previousInterfaces);
    EXPECT_FALSE(first.acceptsHDRMetadata);
    EXPECT_EQ(first.audioCapacityFrames, 9600u);
    ASSERT_EQ(first.modes.size(), 3u);
    EXPECT_EQ(first.modes[0].name, "1080p25");
    // A mode without a suffix plays both 8-bit and 10-bit. A suffix limits the mode to that single
    // depth, as the asserts on modes 1 and 2 show.
    EXPECT_TRUE(first.modes[0].plays8Bit && first.modes[0].plays10Bit);
    EXPECT_TRUE(first.modes[1].plays8Bit && !first.modes[1].plays10Bit);
    EXPECT_TRUE(!first.modes[2].plays8Bit && first.modes[2].plays10Bit);
    EXPECT_EQ(first.modes[2].width, 3840);
    // An empty name is accepted as is, and a device without a modes key gets the full default
    // list.
    EXPECT_EQ(config->devices[1].displayName, "");
    EXPECT_EQ(config->devices[1].modes.size(), VirtualDeckLinkDeviceSpec::defaultModes().size());
}

TEST(VirtualDeckLinkConfigTest, CompactFormWithoutSectionIsOneDevice)
{
    // With no section header, the keys describe a single device.
    const std::optional<VirtualDeckLinkConfig> config =
        parseVirtualDeckLinkConfig("name=Virtual DeckLink;modes=1080p50,720p60;duplex=inactive", nullptr);
    ASSERT_TRUE(config);
    ASSERT_EQ(config->devices.size(), 1u);
    EXPECT_EQ(config->devices[0].displayName, "Virtual DeckLink");
    EXPECT_EQ(config->devices[0].duplex, kDeckLinkDuplexInactive);
    ASSERT_EQ(config->devices[0].modes.size(), 2u);
    // The second mode, 720p60, lasts 1000 ticks of a 60000-per-second scale, which is 1/60 s per
    // frame.
    EXPECT_EQ(config->devices[0].modes[1].frameDuration, 1000);
    EXPECT_EQ(config->devices[0].modes[1].timeScale, 60000);
}

TEST(VirtualDeckLinkConfigTest, MistakesAreNamedWithTheirLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[device]\nspeed = fast", "line 2: unknown device key \"speed\""},
        {"modes = 1080p26", "unknown display mode \"1080p26\""},
        {"modes = 1080p25:rgb", "unknown pixel format \"rgb\""},
        {"playback = maybe", "\"playback\" needs yes or no"},
        {"duplex = double", "\"duplex\" needs full, half, simplex or inactive"},
        {"audio-capacity = -5", "\"audio-capacity\" needs a positive number"},
        {"[driver];version = twelve", "line 2: \"version\" needs major.minor[.point]"},
        {"[driver];colour = red", "unknown driver key \"colour\""},
        {"[speaker]", "unknown section [speaker]"},
        {"just words", "expected key = value"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseVirtualDeckLinkConfig(c.text, &error)) << c.text;
        // The match is by substring, so any context around the message may change without breaking
        // the test.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(VirtualDeckLinkConfigTest, LoadsAFileOrADescription)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("decklink.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[device]\nname = From File\n");
    file.close();

    std::string error;
    // A path to an existing file is read and parsed from disk.
    std::optional<VirtualDeckLinkConfig> config = loadVirtualDeckLinkConfig(path.toStdString(), &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->devices.at(0).displayName, "From File");

    // A string that is a description, not a path, is parsed directly.
    config = loadVirtualDeckLinkConfig("name=Inline", &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->devices.at(0).displayName, "Inline");

    // The missing .ini path is treated as a file rather than as text, so it fails with a read
    // error instead of a parse error.
    EXPECT_FALSE(loadVirtualDeckLinkConfig(dir.filePath(QStringLiteral("missing.ini")).toStdString(), &error));
    EXPECT_NE(error.find("cannot read the file"), std::string::npos) << error;
}

TEST(VirtualDeckLinkConfigTest, TheBundledExampleParses)
{
    // Keeps the example shipped in the tools directory parseable, as a single device.
    const std::string path = std::string(TAVRIX_SOURCE_DIR) + "/tools/local-services/decklink-virtual.ini";
    std::string error;
    const std::optional<VirtualDeckLinkConfig> config = loadVirtualDeckLinkConfig(path, &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->devices.size(), 1u);
}

TEST(VirtualDeckLinkConfigTest, VersionTextBecomesTheVersionNumber)
{
    // The version is packed as major << 24 | minor << 16 | point << 8. A version with no minor
    // part, or a major too large for 8 bits such as 300, gives nullopt.
    EXPECT_EQ(virtualDeckLinkVersionNumber("14.2"), (14 << 24) | (2 << 16));
    EXPECT_EQ(virtualDeckLinkVersionNumber("12.4.1"), (12 << 24) | (4 << 16) | (1 << 8));
    EXPECT_EQ(virtualDeckLinkVersionNumber("14"), std::nullopt);
    EXPECT_EQ(virtualDeckLinkVersionNumber("300.1"), std::nullopt);
}

} // namespace
