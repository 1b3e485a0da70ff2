/*
 * Shared setup for the bridge tests. BridgeFixture installs a virtual driver with given devices,
 * creates a bridge and gives it a RecordingBridgeDelegate; TearDown drops the bridge and
 * uninstalls the driver. The delegate counts each notice in atomics and notes whether any came off
 * the main thread. drainMainQueue and discover wait on those counters through waitFor, and
 * virtualDevice builds device specs from standard mode names.
 */
#pragma once

#include "support/EventLoopWait.h"

// A bridge over a virtual driver installed for the test, and a delegate that records its notices.

#include "decklink/DeckLinkBridge.h"
#include "diagnostics/MainThread.h"
#include "platform/decklink_api/VirtualDeckLinkDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>

// Lets already queued main-thread calls run.
inline void drainMainQueue()
{
    // The condition never holds, so waitFor runs the event loop for the whole timeout of 30; the
    // result is ignored.
    waitFor([] { return false; }, 30);
}

// Counters are atomic because tests read them while the driver may call from its own threads.
class RecordingBridgeDelegate final : public DeckLinkBridgeDelegate {
public:
    std::atomic<int> deviceListChanged{0};
    std::atomic<int> outputStarted{0};
    std::atomic<int> outputStopped{0};
    std::atomic<int> framesCompleted{0};
    std::atomic<int> hdrNotSupported{0};
    std::atomic<bool> allOnMainThread{true};

    void deckLinkDeviceListChanged() override { record(deviceListChanged); }
    void deckLinkOutputStarted() override { record(outputStarted); }
    void deckLinkOutputStopped() override { record(outputStopped); }
    // Output errors are not counted.
    void deckLinkOutputError(const QString&) override { }
    void deckLinkScheduledFrameCompleted() override { record(framesCompleted); }
    void deckLinkHDRNotSupported() override { record(hdrNotSupported); }

private:
    void record(std::atomic<int>& counter)
    {
        // allOnMainThread only ever goes from true to false, so a single off-thread call marks the
        // whole test.
        if (!isMainThread())
            allOnMainThread = false;
        ++counter;
    }
};

// Installs a virtual driver with the given devices, makes a bridge with a recording delegate.
class BridgeFixture : public ::testing::Test {
protected:
    // The bridge is released before the registry is cleared, and the next test starts with no
    // driver installed.
    void TearDown() override
    {
        bridge.reset();
        DeckLinkDriverRegistry::install(nullptr);
    }

    void makeBridge(std::vector<VirtualDeckLinkDeviceSpec> devices,
        VirtualDeckLinkClock::Kind clock = VirtualDeckLinkClock::Kind::Manual, const std::string& version = "14.2")
    {
        VirtualDeckLinkConfig config;
        config.version = version;
        config.devices = std::move(devices);
        driver = VirtualDeckLinkDriver::create(std::move(config), clock);
        DeckLinkDriverRegistry::install(driver);
        bridge = DeckLinkBridge::create();
        delegate = std::make_shared<RecordingBridgeDelegate>();
        // The delegate is set only after create(), so notices sent before this line have nowhere
        // to go.
        bridge->setDelegate(delegate);
    }

    // Starts discovery and waits until every present device is listed.
    void discover()
    {
        ASSERT_TRUE(bridge->startDiscovery());
        driver->waitUntilIdle();
        const int expected = int(driver->devices().size());
        // Waits for at least one notice per present device; >= also passes when more have already
        // arrived.
        ASSERT_TRUE(waitFor([&] { return delegate->deviceListChanged.load() >= expected; }));
    }

    std::shared_ptr<VirtualDeckLinkDriver> driver;
    std::shared_ptr<DeckLinkBridge> bridge;
    std::shared_ptr<RecordingBridgeDelegate> delegate;
};

// With no mode names, the spec keeps its default modes. Names given replace them and are
// dereferenced from the standard table, so each must be a known standard mode.
inline VirtualDeckLinkDeviceSpec virtualDevice(const std::string& name, std::vector<const char*> modes = {})
{
    VirtualDeckLinkDeviceSpec spec;
    spec.displayName = name;
    if (!modes.empty()) {
        spec.modes.clear();
        for (const char* mode : modes)
            spec.modes.push_back(*virtualDeckLinkStandardMode(mode));
    }
    return spec;
}
