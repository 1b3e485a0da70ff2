/*
 * Tests DeckLinkBridge running over a virtual driver installed through DeckLinkDriverRegistry. The
 * tests cover availability, version reporting, discovery and its filtering by device capabilities,
 * following devices by arrival across hot-plugging, display-mode listing, selection and notice
 * delivery. Most tests call the fixture's makeBridge and then discover(), which starts discovery
 * and waits until the recording delegate has counted at least one list change per present device.
 * Faults set on the driver or on one device make a single driver call fail. The delegate's
 * counters are read after the driver is idle and queued main-thread calls have run, and they show
 * how many notices came and whether each came on the main thread.
 */
#include "DeckLinkBridgeTestSupport.h"

#include <thread>

namespace {

using DeckLinkBridgeTest = BridgeFixture;

// With a null driver installed before create(), every query returns its empty value (no version
// text, major 0, empty lists) and every action returns false.
TEST_F(DeckLinkBridgeTest, WithoutADriverNothingIsAvailable)
{
    DeckLinkDriverRegistry::install(nullptr);
    bridge = DeckLinkBridge::create();
    EXPECT_FALSE(bridge->isAPIAvailable());
    EXPECT_FALSE(bridge->driverVersionString());
    EXPECT_EQ(bridge->driverMajorVersion(), 0);
    EXPECT_FALSE(bridge->startDiscovery());
    EXPECT_TRUE(bridge->availableOutputDevices().empty());
    EXPECT_TRUE(bridge->rawDeviceDiagnostics().empty());
    EXPECT_TRUE(bridge->displayModesForDeviceAtIndex(0).empty());
    EXPECT_FALSE(bridge->selectDeviceAtIndex(0));
    EXPECT_FALSE(bridge->enableOutputWithMode(deckLinkFourCC("Hp25")));
}

// The version text is built from the integer query when it succeeds, so "12.4.1" in the config
// yields "12.4" and major 12. When that query fails, the text is the driver's own string and major
// stays 0. When both fail, there is no text at all.
TEST_F(DeckLinkBridgeTest, DriverVersionComesFromTheNumberElseTheText)
{
    struct Case {
        const char* label;
        bool intFails;
        bool stringFails;
        std::optional<QString> text;
        int32_t major;
    };
    const Case cases[] = {
        {"number", false, false, QStringLiteral("12.4"), 12},
        {"text when the number fails", true, false, QStringLiteral("12.4.1"), 0},
        {"none when both fail", true, true, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VirtualDeckLinkConfig config;
        config.version = "12.4.1";
        // A new driver per case means faults set in one case do not carry into the next.
        driver = VirtualDeckLinkDriver::create(config);
        driver->setFault(VirtualDeckLinkFault::APIVersionInt, c.intFails);
        driver->setFault(VirtualDeckLinkFault::APIVersionString, c.stringFails);
        DeckLinkDriverRegistry::install(driver);
        bridge = DeckLinkBridge::create();
        // The API counts as available even when both version queries fail.
        EXPECT_TRUE(bridge->isAPIAvailable());
        EXPECT_EQ(bridge->driverVersionString(), c.text);
        EXPECT_EQ(bridge->driverMajorVersion(), c.major);
    }
}

// Each arrival gives its own list-changed notice, so two devices give a count of 2. Indices follow
// arrival order.
TEST_F(DeckLinkBridgeTest, DiscoveryListsDevicesAndNoticesArriveOnTheMainThread)
{
    makeBridge({virtualDevice("First"), virtualDevice("Second")});
    discover();
    const std::vector<DeckLinkDeviceInfo> devices = bridge->availableOutputDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], (DeckLinkDeviceInfo{QStringLiteral("First"), 0, true}));
    EXPECT_EQ(devices[1], (DeckLinkDeviceInfo{QStringLiteral("Second"), 1, true}));
    EXPECT_EQ(delegate->deviceListChanged.load(), 2);
    // allOnMainThread stays true only if every delegate call ran on the main thread.
    EXPECT_TRUE(delegate->allOnMainThread.load());
}

// A failed notification install makes startDiscovery return false but does not stop a later start
// from succeeding and listing the device.
TEST_F(DeckLinkBridgeTest, FailedNotificationInstallIsReportedAsFailure)
{
    makeBridge({virtualDevice("First")});
    driver->setFault(VirtualDeckLinkFault::InstallDeviceNotifications, true);
    EXPECT_FALSE(bridge->startDiscovery());
    driver->setFault(VirtualDeckLinkFault::InstallDeviceNotifications, false);
    discover();
    EXPECT_EQ(bridge->availableOutputDevices().size(), 1u);
}

// The rows read: name, playback bit, duplex, has profile attributes, has output interface,
// expected listing, expected diagnostic reason. Without attributes, an output interface is enough
// ("Old card"). With attributes, a missing playback bit or an inactive duplex keeps a device off
// the list even when the reason reads "ok (fallback)". An empty name shows as "Unknown" in
// diagnostics and "DeckLink" in the list.
TEST_F(DeckLinkBridgeTest, CapabilitiesDecideWhichDevicesAreListedAndWhy)
{
    struct Case {
        const char* name;
        bool playback;
        int64_t duplex;
        bool attributes;
        bool output;
        bool listed;
        const char* reason;
    };
    const Case cases[] = {
        {"Player", true, kDeckLinkDuplexFull, true, true, true, "ok"},
        {"Recorder", false, kDeckLinkDuplexFull, true, false, false, "no-playback"},
        {"Half duplex", true, kDeckLinkDuplexHalf, true, true, true, "ok"},
        {"Idle half", true, kDeckLinkDuplexInactive, true, true, false, "duplex-inactive"},
        {"Output without playback bit", false, kDeckLinkDuplexFull, true, true, false, "ok (fallback)"},
        {"Old card", false, 0, false, true, true, "ok (fallback)"},
        {"Bare", false, 0, false, false, false, "no-output-interface"},
        {"", true, kDeckLinkDuplexFull, true, true, true, "ok"},
    };
    std::vector<VirtualDeckLinkDeviceSpec> specs;
    for (const Case& c : cases) {
        VirtualDeckLinkDeviceSpec spec = virtualDevice(c.name);
        spec.playback = c.playback;
        spec.duplex = c.duplex;
        spec.hasProfileAttributes = c.attributes;
        spec.hasOutput = c.output;
        specs.push_back(spec);
    }
    makeBridge(specs);
    discover();

    const std::vector<DeckLinkDeviceInfo> listed = bridge->availableOutputDevices();
    const QList<QVariantMap> raw = bridge->rawDeviceDiagnostics();
    // Diagnostics hold one entry per device, listed or not, in arrival order.
    ASSERT_EQ(raw.size(), qsizetype(std::size(cases)));
    size_t next = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QVariantMap& entry = raw[qsizetype(i)];
        EXPECT_EQ(entry.value(QStringLiteral("index")).toLongLong(), qint64(i));
        EXPECT_EQ(entry.value(QStringLiteral("reason")).toString(), QString::fromUtf8(c.reason));
        EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), *c.name ? QString::fromUtf8(c.name) : QStringLiteral("Unknown"));
        EXPECT_EQ(entry.value(QStringLiteral("hasOutputIface")).toBool(), c.output);
        // An entry has five keys, and three more (ioSupport, playback, duplex) only when the
        // device has profile attributes.
        EXPECT_EQ(entry.size(), c.attributes ? 8 : 5);
        if (c.attributes) {
            // ioSupport is hex text: "0x2" with the playback bit set, "0x0" without.
            EXPECT_EQ(entry.value(QStringLiteral("ioSupport")).toString(), c.playback ? QStringLiteral("0x2") : QStringLiteral("0x0"));
            EXPECT_EQ(entry.value(QStringLiteral("playback")).toBool(), c.playback);
            EXPECT_EQ(entry.value(QStringLiteral("duplex")).toLongLong(), c.duplex);
        }
        if (!c.listed)
            continue;
        ASSERT_LT(next, listed.size());
        // Listed devices keep their position among all devices, so the list here holds indices 0,
        // 2, 5 and 7.
        EXPECT_EQ(listed[next].deviceIndex, int64_t(i)) << "filtered devices leave their index free";
        EXPECT_EQ(listed[next].displayName, *c.name ? QString::fromUtf8(c.name) : QStringLiteral("DeckLink"));
        ++next;
    }
    // Every listed entry matched a listed case, with none left over.
    EXPECT_EQ(next, listed.size());
}

// The fault is set after discovery, yet the result changes. The queries read attributes when
// called, and a failed read behaves like a device with no playback bit.
TEST_F(DeckLinkBridgeTest, FailingAttributeReadsCountAsZero)
{
    makeBridge({virtualDevice("Flaky")});
    discover();
    driver->devices()[0]->setFault(VirtualDeckLinkFault::AttributeRead, true);
    EXPECT_TRUE(bridge->availableOutputDevices().empty());
    const QVariantMap entry = bridge->rawDeviceDiagnostics().at(0);
    EXPECT_EQ(entry.value(QStringLiteral("ioSupport")).toString(), QStringLiteral("0x0"));
    EXPECT_EQ(entry.value(QStringLiteral("reason")).toString(), QStringLiteral("ok (fallback)"));
}

// Stopping keeps the list. Restarting re-reports both present devices without duplicating them,
// and a removal renumbers the devices that remain.
TEST_F(DeckLinkBridgeTest, DiscoveryStartedAgainListsEachDeviceOnce)
{
    makeBridge({virtualDevice("Twice"), virtualDevice("Other")});
    discover();
    // Discovery started again reports the present devices once more.
    bridge->stopDiscovery();
    EXPECT_EQ(bridge->availableOutputDevices().size(), 2u) << "the list outlives a stop";
    ASSERT_TRUE(bridge->startDiscovery());
    driver->waitUntilIdle();
    // 4 = two notices from the first discovery plus two from the restart.
    ASSERT_TRUE(waitFor([&] { return delegate->deviceListChanged.load() == 4; }));
    std::vector<DeckLinkDeviceInfo> devices = bridge->availableOutputDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].displayName, QStringLiteral("Twice"));
    EXPECT_EQ(devices[1].displayName, QStringLiteral("Other"));
    EXPECT_EQ(devices[1].deviceIndex, 1);

    ASSERT_TRUE(driver->unplug(driver->devices()[0]));
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return delegate->deviceListChanged.load() == 5; }));
    devices = bridge->availableOutputDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].displayName, QStringLiteral("Other"));
    // The index is the position in the current list, so Other moves from 1 to 0 when Twice leaves.
    EXPECT_EQ(devices[0].deviceIndex, 0);
    drainMainQueue();
    // After draining, the count stays at 5: no late duplicate notice follows the removal.
    EXPECT_EQ(delegate->deviceListChanged.load(), 5);
}

// An arrival id names one device for as long as it is present. Its index is looked up each time,
// and the selection moves with it.
TEST_F(DeckLinkBridgeTest, ADeviceIsFollowedByItsArrivalNotItsIndex)
{
    makeBridge({virtualDevice("Left"), virtualDevice("Right")});
    discover();
    const std::optional<uint64_t> left = bridge->arrivalOfDeviceAtIndex(0);
    const std::optional<uint64_t> right = bridge->arrivalOfDeviceAtIndex(1);
    ASSERT_TRUE(left && right);
    EXPECT_NE(*left, *right);
    // An index past the list has no arrival id.
    EXPECT_FALSE(bridge->arrivalOfDeviceAtIndex(2).has_value());
    EXPECT_FALSE(bridge->selectedDeviceIndex().has_value()) << "nothing selected";
    ASSERT_TRUE(bridge->selectDeviceAtIndex(1));
    EXPECT_EQ(bridge->selectedDeviceIndex(), std::optional<int64_t>(1));

    // Discovery already gave 2 notices. settle waits for the driver, then expects exactly one more
    // notice per hot-plug event.
    int notices = 2;
    const auto settle = [&] {
        driver->waitUntilIdle();
        ++notices;
        return waitFor([&] { return delegate->deviceListChanged.load() == notices; });
    };
    // Left leaves: Right and the selection move down with it.
    ASSERT_TRUE(driver->unplug(driver->devices()[0]));
    ASSERT_TRUE(settle());
    EXPECT_EQ(bridge->deviceIndexOfArrival(*right), std::optional<int64_t>(0));
    EXPECT_EQ(bridge->selectedDeviceIndex(), std::optional<int64_t>(0));
    // The departed device's arrival id resolves to nothing until a playable device of the same
    // name comes back.
    EXPECT_FALSE(bridge->deviceIndexOfArrival(*left).has_value()) << "gone, and nothing of its name came";

    // After it left: a device of its name that cannot play out, one of another name, then Left again.
    VirtualDeckLinkDeviceSpec mute = virtualDevice("Left");
    mute.playback = false;
    mute.hasOutput = false;
    // The mute "Left" cannot play out, so it does not take over the old arrival id; the later
    // "Left" does. The resulting index 3 counts the mute device too: Right 0, mute Left 1, Other
    // 2, Left 3.
    for (const VirtualDeckLinkDeviceSpec& spec : {mute, virtualDevice("Other"), virtualDevice("Left")}) {
        driver->plug(spec);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(bridge->deviceIndexOfArrival(*left), std::optional<int64_t>(3));
    EXPECT_EQ(bridge->deviceIndexOfArrival(*right), std::optional<int64_t>(0));

    // The selected device leaves.
    ASSERT_TRUE(driver->unplug(driver->devices()[0]));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(bridge->selectedDeviceIndex().has_value());
    EXPECT_EQ(bridge->deviceIndexOfArrival(*left), std::optional<int64_t>(2));
}

// Modes that cannot play 8-bit are dropped (2160p25 here). A mode without a name is listed as
// "Unknown", and a zero frame duration gives a rate of 0 instead of a division by zero. The device
// without output has no modes.
TEST_F(DeckLinkBridgeTest, DisplayModesAreThoseThatPlayIn8Bit)
{
    VirtualDeckLinkDeviceSpec spec = virtualDevice("Modes", {"1080p29.97", "1080i50", "2160p25"});
    spec.modes[1].plays10Bit = false;
    spec.modes[2].plays8Bit = false; // 'v210' only: left out
    VirtualDeckLinkModeSpec nameless = *virtualDeckLinkStandardMode("720p50");
    nameless.name.clear();
    spec.modes.push_back(nameless);
    VirtualDeckLinkModeSpec stalled = *virtualDeckLinkStandardMode("PAL");
    stalled.frameDuration = 0;
    spec.modes.push_back(stalled);
    VirtualDeckLinkDeviceSpec noOutput = virtualDevice("No output");
    noOutput.hasOutput = false;
    makeBridge({spec, noOutput});
    discover();

    const std::vector<DeckLinkDisplayModeInfo> modes = bridge->displayModesForDeviceAtIndex(0);
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].name, QStringLiteral("1080p29.97"));
    EXPECT_EQ(modes[0].modeValue, deckLinkFourCC("Hp29"));
    EXPECT_EQ(modes[0].width, 1920);
    EXPECT_EQ(modes[0].height, 1080);
    // 1080p29.97 reports 30000/1001. 1080i50 reports 25, counting frames, not fields.
    EXPECT_DOUBLE_EQ(modes[0].frameRate, 30000.0 / 1001.0);
    EXPECT_EQ(modes[1].name, QStringLiteral("1080i50"));
    EXPECT_DOUBLE_EQ(modes[1].frameRate, 25.0);
    EXPECT_EQ(modes[2].name, QStringLiteral("Unknown"));
    EXPECT_EQ(modes[3].frameRate, 0.0);

    // -1 is out of range, 1 is the device without an output interface, and 2 is past the end.
    for (int64_t index : {-1, 1, 2})
        EXPECT_TRUE(bridge->displayModesForDeviceAtIndex(index).empty()) << index;
    // A failing mode iterator yields an empty list, not a partial one.
    driver->devices()[0]->setFault(VirtualDeckLinkFault::DisplayModeIterator, true);
    EXPECT_TRUE(bridge->displayModesForDeviceAtIndex(0).empty());
}

// Only indices of listed devices select, and enabling output needs a selection first.
TEST_F(DeckLinkBridgeTest, SelectionTakesOnlyIndicesInTheList)
{
    makeBridge({virtualDevice("Only", {"1080p25"})});
    discover();
    EXPECT_FALSE(bridge->selectDeviceAtIndex(-1));
    EXPECT_FALSE(bridge->selectDeviceAtIndex(1));
    EXPECT_FALSE(bridge->enableOutputWithMode(deckLinkFourCC("Hp25"))) << "nothing selected yet";
    EXPECT_TRUE(bridge->selectDeviceAtIndex(0));
    EXPECT_TRUE(bridge->enableOutputWithMode(deckLinkFourCC("Hp25")));
}

// The bridge does not keep the delegate alive. Notices pending when it goes are dropped, while the
// device list is still updated.
TEST_F(DeckLinkBridgeTest, NoticesAreDroppedOnceTheDelegateIsGone)
{
    makeBridge({virtualDevice("First")});
    ASSERT_TRUE(bridge->startDiscovery());
    std::weak_ptr<RecordingBridgeDelegate> watched = delegate;
    delegate.reset();
    driver->waitUntilIdle();
    drainMainQueue();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(bridge->availableOutputDevices().size(), 1u);
}

// A second thread plugs and unplugs 200 visitors while the main thread lists, reads modes and
// diagnostics. Afterwards only the resident device must remain.
TEST_F(DeckLinkBridgeTest, HotPlugStormWhileListingStaysConsistent)
{
    makeBridge({virtualDevice("Resident")});
    discover();
    std::atomic<bool> stop{false};
    std::thread plugger([&] {
        for (int round = 0; round < 200 && !stop; ++round) {
            com_ptr<VirtualDeckLinkDevice> device = driver->plug(virtualDevice("Visitor " + std::to_string(round % 3)));
            if (round % 2 == 0)
                std::this_thread::yield();
            driver->unplug(device);
        }
    });
    for (int i = 0; i < 300; ++i) {
        for (const DeckLinkDeviceInfo& device : bridge->availableOutputDevices()) {
            EXPECT_GE(device.deviceIndex, 0);
            bridge->displayModesForDeviceAtIndex(device.deviceIndex);
        }
        bridge->rawDeviceDiagnostics();
        // processEvents lets queued notices run on the main thread during the storm.
        QCoreApplication::processEvents();
    }
    plugger.join();
    driver->waitUntilIdle();
    drainMainQueue();

    const std::vector<DeckLinkDeviceInfo> devices = bridge->availableOutputDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].displayName, QStringLiteral("Resident"));
    // One notice for the resident device plus an arrival and a removal per round: 401.
    EXPECT_EQ(delegate->deviceListChanged.load(), 1 + 2 * 200);
}

} // namespace
