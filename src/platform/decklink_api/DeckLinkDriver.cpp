/*
 * Keeps one process-wide driver choice behind a mutex and sends the three DeckLink factory
 * functions to it. The first call to current() without a prior install() reads the environment
 * variable once, loads a virtual-driver configuration from it and builds a VirtualDeckLinkDriver.
 * Later calls return that same pointer. install() replaces the choice and marks it decided, so the
 * environment is not read after that. Each factory returns null when no driver is set.
 */
#include "platform/decklink_api/DeckLinkDriver.h"

#include "platform/decklink_api/VirtualDeckLinkConfig.h"
#include "platform/decklink_api/VirtualDeckLinkDriver.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// decided tells "not yet looked" apart from "looked and found none", since driver is null in both
// cases.
struct Registry {
    std::mutex mutex;
    bool decided = false;
    std::shared_ptr<DeckLinkDriver> driver;
};

Registry& registry()
{
    // Function-local static: built on the first call, and its initialization is thread-safe by the
    // language rules.
    static Registry instance;
    return instance;
}

std::shared_ptr<DeckLinkDriver> driverFromEnvironment()
{
    const char* value = std::getenv(DeckLinkDriverRegistry::kEnvironmentVariable);
    // Unset and empty both mean no driver, and neither prints a message.
    if (!value || !*value)
        return nullptr;
    std::string error;
    std::optional<VirtualDeckLinkConfig> config = loadVirtualDeckLinkConfig(value, &error);
    if (!config) {
        // A description that does not read leaves no driver. The caller still sets decided, so the
        // environment is not parsed again on later calls.
        std::fprintf(stderr, "DeckLink: %s: %s — no driver loaded\n", DeckLinkDriverRegistry::kEnvironmentVariable,
            error.c_str());
        return nullptr;
    }
    return VirtualDeckLinkDriver::create(std::move(*config));
}

} // namespace

std::shared_ptr<DeckLinkDriver> DeckLinkDriverRegistry::current()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Only the first call since start-up, and only if install() has not run, reads the
    // environment.
    if (!r.decided) {
        r.decided = true;
        r.driver = driverFromEnvironment();
    }
    return r.driver;
}

void DeckLinkDriverRegistry::install(std::shared_ptr<DeckLinkDriver> driver)
{
    Registry& r = registry();
    std::shared_ptr<DeckLinkDriver> old;
    {
        std::lock_guard lock(r.mutex);
        // An install() that comes before any current() means the environment variable is never
        // read.
        r.decided = true;
        old = std::exchange(r.driver, std::move(driver));
    }
    // The old driver is let go outside the lock: its teardown may wait for its own thread.
}

IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004()
{
    const std::shared_ptr<DeckLinkDriver> driver = DeckLinkDriverRegistry::current();
    // The new object's reference goes straight to the caller. The local shared_ptr only keeps the
    // driver alive for the length of the call.
    return driver ? driver->createIterator() : nullptr;
}

IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance_0001()
{
    const std::shared_ptr<DeckLinkDriver> driver = DeckLinkDriverRegistry::current();
    return driver ? driver->createAPIInformation() : nullptr;
}

IDeckLinkDiscovery* CreateDeckLinkDiscoveryInstance_0003()
{
    const std::shared_ptr<DeckLinkDriver> driver = DeckLinkDriverRegistry::current();
    return driver ? driver->createDiscovery() : nullptr;
}
