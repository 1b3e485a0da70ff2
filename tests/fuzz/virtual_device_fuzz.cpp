// The virtual output device's description, as given in a file or TAVRIX_DECKLINK_VIRTUAL.

#include "FuzzCheck.h"

#include "platform/decklink_api/VirtualDeckLinkConfig.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The raw bytes go to the parser as a string_view with no UTF-8 decoding, so invalid sequences
    // and NUL bytes reach it unchanged.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<VirtualDeckLinkConfig> config = parseVirtualDeckLinkConfig(text, &error);
    if (!config) {
        // A refused description must come with a non-empty error text.
        fuzzCheck(!error.empty(), "a refused description names its reason", QString::fromStdString(std::string(text)));
        return 0;
    }
    // The version string the config parser accepted must also be readable by the version-number
    // parser, so the two cannot disagree.
    fuzzCheck(virtualDeckLinkVersionNumber(config->version).has_value(), "an accepted driver version reads as a number",
              QString::fromStdString(config->version));
    for (const VirtualDeckLinkDeviceSpec& device : config->devices) {
        for (const VirtualDeckLinkModeSpec& mode : device.modes) {
            // Each mode of every device needs a positive size and frame timing, and at least one
            // of the two pixel depths.
            fuzzCheck(mode.width > 0 && mode.height > 0 && mode.frameDuration > 0 && mode.timeScale > 0,
                      "every mode has a picture size and a frame rate", QString::fromStdString(mode.name));
            fuzzCheck(mode.plays8Bit || mode.plays10Bit, "every mode plays a pixel format",
                      QString::fromStdString(mode.name));
        }
    }
    return 0;
}
