#pragma once

// The driver behind the DeckLink factories, and the choice of which one is installed.

#include "platform/decklink_api/DeckLinkAPI.h"

#include <memory>

class DeckLinkDriver {
public:
    virtual ~DeckLinkDriver() = default;
    // Each yields a new object with one reference for the caller, or null.
    virtual IDeckLinkIterator* createIterator() = 0;
    virtual IDeckLinkAPIInformation* createAPIInformation() = 0;
    virtual IDeckLinkDiscovery* createDiscovery() = 0;
};

// Which driver is present is a deployment choice. Unless install() was called, the first use
// reads the environment variable TAVRIX_DECKLINK_VIRTUAL (VirtualDeckLinkConfig.h): unset or empty
// means no driver, as when none is installed on the machine.
class DeckLinkDriverRegistry {
public:
    static constexpr const char* kEnvironmentVariable = "TAVRIX_DECKLINK_VIRTUAL";

    static std::shared_ptr<DeckLinkDriver> current();
    // Replaces the driver; null means none. The environment is not read after this.
    static void install(std::shared_ptr<DeckLinkDriver> driver);
};
