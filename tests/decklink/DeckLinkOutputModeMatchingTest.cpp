// Which display mode the output manager picks for a detected stream and for the slate.
#include "DeckLinkOutputManagerTestSupport.h"

namespace {

// The frame rate is timeScale / frameDuration. The code is four characters plus the terminator.
VirtualDeckLinkModeSpec customMode(const std::string& name, const char (&code)[5], int32_t width, int32_t height,
    DeckLinkTimeValue duration, DeckLinkTimeScale timeScale)
{
    VirtualDeckLinkModeSpec mode;
    mode.name = name;
    mode.code = deckLinkFourCC(code);
    mode.width = width;
    mode.height = height;
    mode.frameDuration = duration;
    mode.timeScale = timeScale;
    return mode;
}

// The devices every case picks from, by index.
enum Device : int {
    // The order matches devices() exactly, because each value is passed to the manager as a device
    // index.
    Progressive,
    HDOnly,
    Only50,
    InterlacedFirst,
    SixtyFirst,
    Film,
    NoFullHD,
    SmallOnly,
    OddFullHD,
};

std::vector<VirtualDeckLinkDeviceSpec> devices()
{
    // The order of each list matters, because the expected results are the first suitable mode in
    // device order. After the insert, NoFullHD reads 720p50, HD 1080 Interlaced (1920x1090),
    // 2160p25.
    std::vector<VirtualDeckLinkDeviceSpec> specs{
        virtualDevice("Progressive", {"720p50", "720p59.94", "720p60", "1080p23.98", "1080p24", "1080p25", "1080p29.97",
                                         "1080p30", "1080p50", "1080p59.94", "1080p60", "2160p25", "2160p50"}),
        virtualDevice("HD only", {"720p50", "1080p24", "1080p25", "1080p50"}),
        virtualDevice("Only 50", {"720p50", "1080p50"}),
        virtualDevice("Interlaced first", {"1080i50", "1080i59.94", "1080p25", "1080p29.97"}),
        virtualDevice("Sixty first", {"1080p60", "1080p59.94"}),
        virtualDevice("Film", {"1080p24", "1080p23.98"}),
        virtualDevice("No full HD", {"720p50", "2160p25"}),
        virtualDevice("Small only", {"720p50", "720p60"}),
        virtualDevice("Odd full HD", {"720p50"}),
    };
    // Large enough, but interlaced by its name: passed over for the UHD mode after it.
    specs[NoFullHD].modes.insert(specs[NoFullHD].modes.begin() + 1,
        customMode("HD 1080 Interlaced", "Hx10", 1920, 1090, 1000, 10000));
    // 1000 / 10000 gives 10 fps. This is the device's only full-HD mode, after 720p50.
    specs[OddFullHD].modes.push_back(customMode("HD 1080 Slow", "Hs10", 1920, 1080, 1000, 10000));
    return specs;
}

} // namespace

class DeckLinkOutputModeMatchingTest : public OutputManagerFixture {
protected:
    void SetUp() override
    {
        OutputManagerFixture::SetUp();
        // Discovery logs lines, so the log is cleared before any case runs.
        makeManager(devices());
        log.clear();
    }
};

TEST_F(DeckLinkOutputModeMatchingTest, MatchesTheStreamToTheFirstSuitableMode)
{
    struct Case {
        Device device;
        int width;
        int height;
        double fps;
        const char* expected; // null: no match
        const char* line;
    };
    // Worked results from the table: 1280x720 at 25 fps has no 720p25 on Progressive, so it goes
    // up to 1080p25. 1440x1080 keeps no aspect match and lands on 2160p25 with letterboxing. A 15
    // fps stream gets the device's first 1080 mode at 23.98 or 24. Only50 has no 25 or 29.97 mode,
    // so it gets nullopt.
    const Case cases[] = {
        {Progressive, 1920, 1080, 29.97, "1080p29.97", "DeckLink: Mode match — exact: 1080p29.97"},
        // 29.97 lies within 1.0 of 30, and the device lists it first.
        {Progressive, 1920, 1080, 30.0, "1080p29.97", "DeckLink: Mode match — exact: 1080p29.97"},
        {Progressive, 1920, 1080, 50.0, "1080p50", "DeckLink: Mode match — exact: 1080p50"},
        {Progressive, 1920, 1080, 59.94, "1080p59.94", "DeckLink: Mode match — exact: 1080p59.94"},
        {Progressive, 1920, 1080, 60.0, "1080p59.94", "DeckLink: Mode match — exact: 1080p59.94"},
        {Progressive, 1920, 1080, 23.976, "1080p23.98", "DeckLink: Mode match — exact: 1080p23.98"},
        {Progressive, 1920, 1080, 25.0, "1080p25", "DeckLink: Mode match — exact: 1080p25"},
        {Progressive, 1280, 720, 59.94, "720p59.94", "DeckLink: Mode match — exact: 720p59.94"},
        {Progressive, 1280, 720, 50.0, "720p50", "DeckLink: Mode match — exact: 720p50"},
        {Progressive, 3840, 2160, 25.0, "2160p25", "DeckLink: Mode match — exact: 2160p25"},
        {Progressive, 3840, 2160, 50.0, "2160p50", "DeckLink: Mode match — exact: 2160p50"},
        {Progressive, 1280, 720, 25.0, "1080p25", "DeckLink: Mode match — same aspect, upscale: 1080p25"},
        {Progressive, 1440, 1080, 25.0, "2160p25",
            "DeckLink: Mode match — best available: 2160p25 (aspect differs, will letterbox)"},
        {Progressive, 1000, 700, 50.0, "2160p50",
            "DeckLink: Mode match — best available: 2160p50 (aspect differs, will letterbox)"},
        {Progressive, 1920, 1080, 15.0, "1080p23.98", "DeckLink: Mode match — exact: 1080p23.98"},
        {HDOnly, 3840, 2160, 25.0, "1080p25", "DeckLink: Mode match — same aspect, downscale: 1080p25"},
        {HDOnly, 1440, 1080, 25.0, "1080p25",
            "DeckLink: Mode match — best available: 1080p25 (aspect differs, will letterbox)"},
        {Only50, 1920, 1080, 25.0, nullptr, "DeckLink: No modes at 25.00fps — cannot match"},
        {Only50, 1920, 1080, 29.97, nullptr, "DeckLink: No modes at 29.97fps — cannot match"},
        {InterlacedFirst, 1920, 1080, 29.97, "1080i59.94", "DeckLink: Mode match — exact: 1080i59.94"},
        {SixtyFirst, 1920, 1080, 59.94, "1080p60", "DeckLink: Mode match — exact: 1080p60"},
        {Film, 1920, 1080, 15.0, "1080p24", "DeckLink: Mode match — exact: 1080p24"},
    };
    // The log is cleared per case, because each findBestMode call is expected to log exactly one
    // line: either the kind of match or the reason none was found.
    for (const Case& c : cases) {
        log.clear();
        const auto mode = manager->findBestMode(c.device, c.width, c.height, c.fps);
        const std::string label = std::to_string(c.device) + ": " + std::to_string(c.width) + "x"
            + std::to_string(c.height) + " @ " + std::to_string(c.fps);
        if (c.expected) {
            ASSERT_TRUE(mode.has_value()) << label;
            EXPECT_EQ(mode->name, QString::fromLatin1(c.expected)) << label;
        } else {
            EXPECT_FALSE(mode.has_value()) << label;
        }
        EXPECT_EQ(log.texts(), QStringList{QString::fromUtf8(c.line)}) << label;
    }
    // Index 42 is past the nine devices, so no mode is returned. The log is not checked for this
    // call.
    EXPECT_FALSE(manager->findBestMode(42, 1920, 1080, 25.0).has_value()) << "unknown device";
}

TEST_F(DeckLinkOutputModeMatchingTest, PicksAFullHDModeForTheSlate)
{
    // Each device is expected to give its first 1080 mode at the preferred rate when it has one,
    // otherwise the first non-interlaced mode of at least full HD, otherwise its first mode.
    const std::pair<Device, const char*> cases[] = {
        {Progressive, "1080p25"},
        {InterlacedFirst, "1080i50"},     // the preferred rate comes first, interlaced or not
        {SixtyFirst, "1080p60"},          // within 1.0 of 59.94 and listed first
        {Film, "1080p24"},
        {NoFullHD, "2160p25"},            // at least full HD and not interlaced
        {SmallOnly, "720p50"},            // the first mode of the list
        {OddFullHD, "HD 1080 Slow"},      // full HD at a rate outside the table
    };
    for (const auto& [device, expected] : cases) {
        const auto mode = manager->defaultHDMode(device);
        ASSERT_TRUE(mode.has_value()) << device;
        EXPECT_EQ(mode->name, QString::fromLatin1(expected)) << device;
    }
    EXPECT_FALSE(manager->defaultHDMode(42).has_value());
    // Covers every defaultHDMode call above, including the unknown device.
    EXPECT_TRUE(log.texts().isEmpty()) << "the default mode logs nothing";
}
