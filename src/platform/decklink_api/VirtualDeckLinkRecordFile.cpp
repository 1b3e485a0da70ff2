/*
 * Writes what a device plays out as JSON lines appended to a file. open() turns the device name
 * into a JSON string once. enabled, disabled, frame and audio each build one object and hand it to
 * writeLine, which serializes writers with a mutex and flushes each line. A frame is identified by
 * a checksum over sampled bytes, not by its pixels, and an audio block by its peak sample.
 */
#include "platform/decklink_api/VirtualDeckLinkRecordFile.h"

#include "platform/decklink_api/VirtualDeckLinkOutputEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Spells the code highest byte first, so bits 24 to 31 give the first character.
std::string fourCC(uint32_t code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return text;
}

} // namespace

std::unique_ptr<VirtualDeckLinkRecordFile> VirtualDeckLinkRecordFile::open(const std::string& path,
                                                                          const std::string& deviceName)
{
    // Append mode keeps whatever earlier runs or other devices already wrote to the same path.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (!file) {
        std::fprintf(stderr, "VirtualDeckLink: cannot record to %s: %s\n", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<VirtualDeckLinkRecordFile>(new VirtualDeckLinkRecordFile(file, jsonString(deviceName)));
}

VirtualDeckLinkRecordFile::VirtualDeckLinkRecordFile(std::FILE* file, std::string deviceJson)
    : file_(file)
    , deviceJson_(std::move(deviceJson))
{
}

VirtualDeckLinkRecordFile::~VirtualDeckLinkRecordFile()
{
    // file_ is never null here, because open() makes no object when fopen fails.
    std::fclose(file_);
}

uint32_t VirtualDeckLinkRecordFile::sampledChecksum(const uint8_t* bytes, size_t count)
{
    // Starts from the FNV-1a offset basis. With null bytes or a zero count the loop is skipped and
    // the basis itself is returned, which is what frames whose bytes were not kept get. For a
    // count of 122, only bytes 0 and 61 are mixed in.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; bytes && i < count; i += 61) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

void VirtualDeckLinkRecordFile::writeLine(const std::string& line)
{
    // The lock keeps each line and its newline together when several threads record through this
    // object. The flush lets an outside reader see the line at once.
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

void VirtualDeckLinkRecordFile::enabled(const std::string& modeName)
{
    writeLine("{\"type\":\"enable\",\"device\":" + deviceJson_ + ",\"mode\":" + jsonString(modeName) + "}");
}

void VirtualDeckLinkRecordFile::disabled()
{
    writeLine("{\"type\":\"disable\",\"device\":" + deviceJson_ + "}");
}

void VirtualDeckLinkRecordFile::frame(const VirtualDeckLinkFrameRecord& record, const std::string& modeName)
{
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  "\"seq\":%llu,\"width\":%d,\"height\":%d,\"duration\":%lld,\"scale\":%lld,\"checksum\":\"%08x\"",
                  static_cast<unsigned long long>(record.sequence), record.width, record.height,
                  static_cast<long long>(record.displayDuration), static_cast<long long>(record.timeScale),
                  sampledChecksum(record.bytes.get(), record.byteCount));
    writeLine("{\"type\":\"frame\",\"device\":" + deviceJson_ + ",\"mode\":" + jsonString(modeName)
              + ",\"format\":" + jsonString(fourCC(record.pixelFormat)) + "," + numbers + "}");
}

void VirtualDeckLinkRecordFile::audio(const VirtualDeckLinkAudioRecord& record)
{
    int peak = 0;
    // Converting to int lets -32768 count as 32768 without overflowing int16_t.
    for (const int16_t sample : record.samples)
        peak = std::max(peak, std::abs(int(sample)));
    // Zero channels gives zero frames instead of dividing by zero.
    const size_t frames = record.channels ? record.samples.size() / record.channels : 0;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "\"time\":%lld,\"channels\":%u,\"frames\":%zu,\"peak\":%d",
                  static_cast<long long>(record.streamTime), record.channels, frames, peak);
    writeLine("{\"type\":\"audio\",\"device\":" + deviceJson_ + "," + numbers + "}");
}
