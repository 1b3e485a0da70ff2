/*
 * Turns the virtual driver's text description into a VirtualDeckLinkConfig.
 * loadVirtualDeckLinkConfig decides whether its argument is a regular file or inline text.
 * parseVirtualDeckLinkConfig splits the text into lines and then ";" pieces while tracking the
 * current section: [driver] sets the version, and other keys go through applyDeviceKey to the last
 * device. Mode names are looked up in the fixed kStandardModes table, which also supplies the
 * default modes. Parsing stops at the first bad piece and reports it through the error string,
 * prefixed with the piece's number.
 */
#include "platform/decklink_api/VirtualDeckLinkConfig.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

struct StandardMode {
    const char* name;
    // Four characters plus the terminator, handed to deckLinkFourCC.
    const char code[5];
    int32_t width;
    int32_t height;
    DeckLinkTimeValue duration;
    DeckLinkTimeScale timeScale;
};

// Interlaced modes count frames, not fields.
constexpr std::array<StandardMode, 24> kStandardModes{{
    {"NTSC", "ntsc", 720, 486, 1001, 30000},
    {"PAL", "pal ", 720, 576, 1000, 25000},
    {"720p50", "hp50", 1280, 720, 1000, 50000},
    {"720p59.94", "hp59", 1280, 720, 1001, 60000},
    {"720p60", "hp60", 1280, 720, 1000, 60000},
    {"1080i50", "Hi50", 1920, 1080, 1000, 25000},
    {"1080i59.94", "Hi59", 1920, 1080, 1001, 30000},
    {"1080i60", "Hi60", 1920, 1080, 1000, 30000},
    {"1080p23.98", "23ps", 1920, 1080, 1001, 24000},
    {"1080p24", "24ps", 1920, 1080, 1000, 24000},
    {"1080p25", "Hp25", 1920, 1080, 1000, 25000},
    {"1080p29.97", "Hp29", 1920, 1080, 1001, 30000},
    {"1080p30", "Hp30", 1920, 1080, 1000, 30000},
    {"1080p50", "Hp50", 1920, 1080, 1000, 50000},
    {"1080p59.94", "Hp59", 1920, 1080, 1001, 60000},
    {"1080p60", "Hp60", 1920, 1080, 1000, 60000},
    {"2160p23.98", "4k23", 3840, 2160, 1001, 24000},
    {"2160p24", "4k24", 3840, 2160, 1000, 24000},
    {"2160p25", "4k25", 3840, 2160, 1000, 25000},
    {"2160p29.97", "4k29", 3840, 2160, 1001, 30000},
    {"2160p30", "4k30", 3840, 2160, 1000, 30000},
    {"2160p50", "4k50", 3840, 2160, 1000, 50000},
    {"2160p59.94", "4k59", 3840, 2160, 1001, 60000},
    {"2160p60", "4k60", 3840, 2160, 1000, 60000},
}};

// The table has no pixel-format columns, so plays8Bit and plays10Bit keep their default of true.
VirtualDeckLinkModeSpec toSpec(const StandardMode& mode)
{
    VirtualDeckLinkModeSpec spec;
    spec.name = mode.name;
    spec.code = deckLinkFourCC(mode.code);
    spec.width = mode.width;
    spec.height = mode.height;
    spec.frameDuration = mode.duration;
    spec.timeScale = mode.timeScale;
    return spec;
}

std::string_view trim(std::string_view text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching isspace as negative values,
    // which is undefined.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Empty parts are kept. "a,,b" gives "a", "" and "b"; "" gives one empty part; a trailing
// separator gives a trailing empty part. Callers skip empty parts themselves.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Matching ignores case, so "Yes" and "TRUE" read as true. Any other word gives nullopt.
std::optional<bool> parseBool(std::string_view value)
{
    const std::string v = lower(value);
    if (v == "yes" || v == "true" || v == "1")
        return true;
    if (v == "no" || v == "false" || v == "0")
        return false;
    return std::nullopt;
}

// The whole text must be a number: "12x", " 12", "+12" and values out of range all give nullopt.
// For example, "256" fails as uint8_t, and "-1" fails for unsigned types.
template <typename T>
std::optional<T> parseInteger(std::string_view value)
{
    T out{};
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    if (ec != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return out;
}

// For "2160p25:2vuy+v210" the name is "2160p25", looked up with case-sensitive exact matching.
// Without a colon, both formats stay enabled.
std::optional<VirtualDeckLinkModeSpec> parseMode(std::string_view item, std::string* error)
{
    const size_t colon = item.find(':');
    const std::string_view name = trim(item.substr(0, colon));
    std::optional<VirtualDeckLinkModeSpec> mode = virtualDeckLinkStandardMode(name);
    if (!mode) {
        *error = "unknown display mode \"" + std::string(name) + "\"";
        return std::nullopt;
    }
    if (colon == std::string_view::npos)
        return mode;
    // Listing formats replaces the default of both, so "1080i50:2vuy" plays 8-bit only. An empty
    // list such as "1080i50:" fails, because its single empty part is an unknown format.
    mode->plays8Bit = false;
    mode->plays10Bit = false;
    for (std::string_view format : split(item.substr(colon + 1), '+')) {
        format = trim(format);
        if (format == "2vuy")
            mode->plays8Bit = true;
        else if (format == "v210")
            mode->plays10Bit = true;
        else {
            *error = "unknown pixel format \"" + std::string(format) + "\" for mode " + std::string(name);
            return std::nullopt;
        }
    }
    return mode;
}

// Applies one key of a [device] section; false with error set when it does not read.
bool applyDeviceKey(VirtualDeckLinkDeviceSpec& device, const std::string& key, std::string_view value, std::string* error)
{
    // Shared by the yes/no keys. On a bad value it leaves the field untouched.
    auto setBool = [&](bool& field) {
        const std::optional<bool> parsed = parseBool(value);
        if (!parsed) {
            *error = "\"" + key + "\" needs yes or no";
            return false;
        }
        field = *parsed;
        return true;
    };
    // The caller has already trimmed the value. An empty name makes GetDisplayName fail for the
    // device.
    if (key == "name") {
        device.displayName = std::string(value);
        return true;
    }
    if (key == "playback")
        return setBool(device.playback);
    if (key == "capture")
        return setBool(device.capture);
    if (key == "attributes")
        return setBool(device.hasProfileAttributes);
    if (key == "output")
        return setBool(device.hasOutput);
    if (key == "hdr")
        return setBool(device.acceptsHDRMetadata);
    if (key == "duplex") {
        const std::string v = lower(value);
        if (v == "full")
            device.duplex = kDeckLinkDuplexFull;
        else if (v == "half")
            device.duplex = kDeckLinkDuplexHalf;
        else if (v == "simplex")
            device.duplex = kDeckLinkDuplexSimplex;
        else if (v == "inactive")
            device.duplex = kDeckLinkDuplexInactive;
        else {
            *error = "\"duplex\" needs full, half, simplex or inactive";
            return false;
        }
        return true;
    }
    if (key == "interfaces") {
        const std::string v = lower(value);
        if (v != "current" && v != "previous") {
            *error = "\"interfaces\" needs current or previous";
            return false;
        }
        device.previousInterfaces = v == "previous";
        return true;
    }
    // Zero is rejected here, and negative or non-numeric text is rejected by parseInteger.
    if (key == "audio-capacity") {
        const std::optional<uint32_t> frames = parseInteger<uint32_t>(value);
        if (!frames || *frames == 0) {
            *error = "\"audio-capacity\" needs a positive number of sample frames";
            return false;
        }
        device.audioCapacityFrames = *frames;
        return true;
    }
    if (key == "record") {
        device.recordPath = std::string(trim(value));
        return true;
    }
    // The list replaces the default modes instead of adding to them. Blank items are skipped, so
    // "1080p25,,1080p50," is accepted. A value made only of commas leaves the device with no modes
    // at all.
    if (key == "modes") {
        device.modes.clear();
        for (std::string_view item : split(value, ',')) {
            if (trim(item).empty())
                continue;
            std::optional<VirtualDeckLinkModeSpec> mode = parseMode(item, error);
            if (!mode)
                return false;
            device.modes.push_back(std::move(*mode));
        }
        return true;
    }
    *error = "unknown device key \"" + key + "\"";
    return false;
}

// stat follows symlinks. S_ISREG keeps directories and devices from counting as config files.
bool isReadableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::vector<VirtualDeckLinkModeSpec> VirtualDeckLinkDeviceSpec::defaultModes()
{
    std::vector<VirtualDeckLinkModeSpec> modes;
    for (const StandardMode& mode : kStandardModes) {
        // Keeps only rows 1280 or more wide, which drops NTSC and PAL and leaves 22 of the 24
        // rows.
        if (mode.width >= 1280)
            modes.push_back(toSpec(mode));
    }
    return modes;
}

std::optional<VirtualDeckLinkModeSpec> virtualDeckLinkStandardMode(std::string_view name)
{
    for (const StandardMode& mode : kStandardModes) {
        // Matching is exact and case-sensitive, so "1080P25" is unknown.
        if (name == mode.name)
            return toSpec(mode);
    }
    return std::nullopt;
}

std::optional<int64_t> virtualDeckLinkVersionNumber(std::string_view version)
{
    const std::vector<std::string_view> parts = split(trim(version), '.');
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    int64_t number = 0;
    for (size_t i = 0; i < 3; ++i) {
        std::optional<uint8_t> part = i < parts.size() ? parseInteger<uint8_t>(parts[i]) : uint8_t(0);
        if (!part)
            return std::nullopt;
        number |= int64_t(*part) << (24 - 8 * i);
    }
    return number;
}

std::optional<VirtualDeckLinkConfig> parseVirtualDeckLinkConfig(std::string_view text, std::string* error)
{
    // With scratch in place, the code below can write *error without checking whether the caller
    // passed null.
    std::string scratch;
    if (!error)
        error = &scratch;
    VirtualDeckLinkConfig config;
    enum class Section { None, Driver, Device } section = Section::None;
    int lineNumber = 0;
    for (std::string_view line : split(text, '\n')) {
        for (std::string_view piece : split(line, ';')) {
            ++lineNumber;
            // A "#" hides only the rest of its own ";" piece, so in "# x;name=A" the key name is
            // still read. A value cannot contain "#".
            const size_t hash = piece.find('#');
            piece = trim(piece.substr(0, hash));
            if (piece.empty())
                continue;
            const std::string where = "line " + std::to_string(lineNumber) + ": ";
            if (piece.front() == '[') {
                // The name is the text between "[" and the first "]", trimmed and lowercased, so
                // "[ Device ]" is accepted. With no "]" at all, or with text after it, the check
                // on piece.back() rejects the line.
                const std::string name = lower(trim(piece.substr(1, piece.find(']') - 1)));
                if (piece.back() != ']' || (name != "driver" && name != "device")) {
                    *error = where + "unknown section " + std::string(piece);
                    return std::nullopt;
                }
                section = name == "driver" ? Section::Driver : Section::Device;
                // Each [device] header adds one device with default settings, even if no keys
                // follow it.
                if (section == Section::Device)
                    config.devices.emplace_back();
                continue;
            }
            const size_t equals = piece.find('=');
            if (equals == std::string_view::npos) {
                *error = where + "expected key = value, found \"" + std::string(piece) + "\"";
                return std::nullopt;
            }
            const std::string key = lower(trim(piece.substr(0, equals)));
            const std::string_view value = trim(piece.substr(equals + 1));
            if (section == Section::Driver) {
                // The [driver] section accepts only version. The version is checked for format but
                // stored as text, so device keys after [driver] fail until a [device] header
                // appears.
                if (key != "version" || !virtualDeckLinkVersionNumber(value)) {
                    *error = where + (key == "version" ? "\"version\" needs major.minor[.point]"
                                                       : "unknown driver key \"" + key + "\"");
                    return std::nullopt;
                }
                config.version = std::string(value);
                continue;
            }
            // Keys before any header start an implicit first device. A later [device] header then
            // adds a second device.
            if (section == Section::None) {
                section = Section::Device;
                config.devices.emplace_back();
            }
            // applyDeviceKey writes its own message. Here the piece number is put in front of it.
            if (!applyDeviceKey(config.devices.back(), key, value, error)) {
                *error = where + *error;
                return std::nullopt;
            }
        }
    }
    return config;
}

std::optional<VirtualDeckLinkConfig> loadVirtualDeckLinkConfig(std::string_view pathOrDescription, std::string* error)
{
    std::string scratch;
    if (!error)
        error = &scratch;
    const std::string value(pathOrDescription);
    // A regular file wins even if its name contains "=". Otherwise, text with "=" is parsed
    // inline, and anything else is treated as a path.
    const bool isFile = isReadableFile(value);
    if (!isFile && value.find('=') != std::string::npos)
        return parseVirtualDeckLinkConfig(value, error);
    std::ifstream file(value);
    // When isFile is false at this point, the value had no "=" and names no regular file.
    if (!isFile || !file) {
        *error = "cannot read the file " + value;
        return std::nullopt;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    std::optional<VirtualDeckLinkConfig> config = parseVirtualDeckLinkConfig(contents.str(), error);
    if (!config)
        *error = value + ", " + *error;
    return config;
}
