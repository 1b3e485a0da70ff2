#pragma once

// What a virtual device played out, appended to a file as one JSON object a line, so that a
// process outside the app (an end-to-end test) can see it:
//   {"type":"enable","device":"...","mode":"720p50"}
//   {"type":"frame","device":"...","seq":N,"mode":"720p50","width":W,"height":H,"format":"2vuy",
//    "duration":D,"scale":S,"checksum":"8 hex digits of sampled picture bytes"}
//   {"type":"audio","device":"...","time":SAMPLE,"channels":C,"frames":N,"peak":P}
//   {"type":"disable","device":"..."}
// Lines are flushed as they are written.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

struct VirtualDeckLinkFrameRecord;
struct VirtualDeckLinkAudioRecord;

class VirtualDeckLinkRecordFile {
public:
    // Nullptr (with a line on stderr) when the file cannot be opened for appending.
    static std::unique_ptr<VirtualDeckLinkRecordFile> open(const std::string& path, const std::string& deviceName);
    ~VirtualDeckLinkRecordFile();
    VirtualDeckLinkRecordFile(const VirtualDeckLinkRecordFile&) = delete;
    VirtualDeckLinkRecordFile& operator=(const VirtualDeckLinkRecordFile&) = delete;

    void enabled(const std::string& modeName);
    void disabled();
    void frame(const VirtualDeckLinkFrameRecord& record, const std::string& modeName);
    void audio(const VirtualDeckLinkAudioRecord& record);

    // FNV-1a over every 61st byte: enough to tell frames apart cheaply.
    static uint32_t sampledChecksum(const uint8_t* bytes, size_t count);

private:
    VirtualDeckLinkRecordFile(std::FILE* file, std::string deviceJson);
    void writeLine(const std::string& line);

    std::mutex mutex_;
    std::FILE* file_;
    const std::string deviceJson_; // the device name as a JSON string
};
