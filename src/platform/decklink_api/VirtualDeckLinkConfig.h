#pragma once

// What the virtual DeckLink driver presents: its version and its devices.
//
// Text form (a file, or the value of TAVRIX_DECKLINK_VIRTUAL):
//
//   # comment
//   [driver]
//   version = 14.2                 # major.minor[.point], reported through API information
//   [device]                       # each [device] adds one device, in order of arrival
//   name = Virtual DeckLink 4K     # display name; empty: the device reports none
//   playback = yes                 # 'vios' playback bit
//   capture = no                   # 'vios' capture bit
//   duplex = full                  # full | half | simplex | inactive ('dupx')
//   attributes = yes               # answers for the profile-attributes interface
//   output = yes                   # answers for the output interface
//   interfaces = current           # current | previous: an older driver answers only to the
//                                  # previous interface IDs and offers the legacy frame buffer
//   hdr = yes                      # no: frames carrying HDR metadata are refused when scheduled
//   audio-capacity = 48000         # audio sample frames the device buffers ahead of playback
//   modes = 1080p25, 1080i50:2vuy, 2160p25:2vuy+v210
//   record = /tmp/out.jsonl        # appends what is played out, one JSON line each (VirtualDeckLinkRecordFile.h)
//
// A mode is a name of the table below, optionally followed by ":" and the pixel formats it plays
// ("2vuy", "v210" or "2vuy+v210", the default). Without a modes line a device plays the HD and UHD
// modes of the table in both formats. Names: NTSC, PAL, 720p50, 720p59.94, 720p60, 1080i50,
// 1080i59.94, 1080i60, 1080p23.98, 1080p24, 1080p25, 1080p29.97, 1080p30, 1080p50, 1080p59.94,
// 1080p60, 2160p23.98, 2160p24, 2160p25, 2160p29.97, 2160p30, 2160p50, 2160p59.94, 2160p60.
// Booleans read yes/no, true/false or 1/0. Keys before any section describe one device.
//
// Compact form: the same text with ";" in place of line breaks, for example
//   TAVRIX_DECKLINK_VIRTUAL="name=Virtual DeckLink;modes=1080p25,1080p50"
// The variable is read as a file path when a file of that name exists or the value holds no "=".

#include "platform/decklink_api/DeckLinkAPITypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VirtualDeckLinkModeSpec {
    std::string name; // empty: the mode reports no name
    DeckLinkDisplayModeCode code = 0;
    int32_t width = 0;
    int32_t height = 0;
    DeckLinkTimeValue frameDuration = 0;
    DeckLinkTimeScale timeScale = 0;
    bool plays8Bit = true;  // '2vuy'
    bool plays10Bit = true; // 'v210'
};

struct VirtualDeckLinkDeviceSpec {
    std::string displayName = "Virtual DeckLink";
    bool playback = true;
    bool capture = false;
    int64_t duplex = kDeckLinkDuplexFull;
    bool hasProfileAttributes = true;
    bool hasOutput = true;
    bool previousInterfaces = false;
    bool acceptsHDRMetadata = true;
    uint32_t audioCapacityFrames = 48000;
    std::vector<VirtualDeckLinkModeSpec> modes = defaultModes();
    std::string recordPath; // empty: nothing is written outside the process

    static std::vector<VirtualDeckLinkModeSpec> defaultModes();
};

struct VirtualDeckLinkConfig {
    std::string version = "14.2";
    std::vector<VirtualDeckLinkDeviceSpec> devices;
};

// A mode of the table by name.
std::optional<VirtualDeckLinkModeSpec> virtualDeckLinkStandardMode(std::string_view name);
// The version text as the 'vers' integer; nullopt when it does not read as major.minor[.point].
std::optional<int64_t> virtualDeckLinkVersionNumber(std::string_view version);

// Parses the text form (line breaks or ";" separate lines); on failure sets error and yields nullopt.
std::optional<VirtualDeckLinkConfig> parseVirtualDeckLinkConfig(std::string_view text, std::string* error);
// A path of a config file or a description in text form.
std::optional<VirtualDeckLinkConfig> loadVirtualDeckLinkConfig(std::string_view pathOrDescription, std::string* error);
