/*
 * Checks that a virtual DeckLink output device whose spec has a record path writes one JSON line
 * to that file for each event, in the order the events happen. SetUp makes a temporary folder for
 * the process, and TearDown deletes it with the file inside. One test reads the path from config
 * text. One drives enable, three scheduled frames, audio and disable through IDeckLinkOutput, then
 * reads the lines back. One points the file into a missing folder and checks that the device still
 * schedules and that nothing is created.
 */
#include "VirtualDeckLinkTestSupport.h"

#include "platform/decklink_api/VirtualDeckLinkRecordFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The display mode every test enables; the expected record lines name it 720p50.
constexpr DeckLinkDisplayModeCode kMode720p50 = deckLinkFourCC("hp50");

// A file that cannot be opened gives an empty vector, because the first getline already fails;
// each line comes back without its newline.
std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class VirtualDeckLinkRecordFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id gives two processes running these tests at once different folders. Tests
        // in one process reuse the name, which works because TearDown removes the folder after
        // each test.
        dir = std::filesystem::temp_directory_path() / ("vdl-record-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = dir / "out.jsonl";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::filesystem::path path;
};

TEST_F(VirtualDeckLinkRecordFileTest, TheConfigNamesTheFileOfADevice)
{
    std::string error;
    // The spaces around '=' in the record entry must not reach recordPath, because the test
    // expects exactly the bare path string.
    const auto config = parseVirtualDeckLinkConfig("name=Out;modes=720p50;record = " + path.string(), &error);
    ASSERT_TRUE(config) << error;
    ASSERT_EQ(config->devices.size(), 1u);
    EXPECT_EQ(config->devices[0].recordPath, path.string());
}

TEST_F(VirtualDeckLinkRecordFileTest, EnableFramesAudioAndDisableAreWrittenAsTheyHappen)
{
    // The quotes in the name make the expected lines show it escaped as \" inside the JSON
    // strings.
    VirtualDeckLinkDeviceSpec spec = deviceNamed("Out \"A\"");
    spec.recordPath = path.string();
    auto driver = VirtualDeckLinkDriver::create({}, VirtualDeckLinkClock::Kind::Manual);
    com_ptr<VirtualDeckLinkDevice> device = driver->plug(spec);
    com_ptr<IDeckLinkOutput> output = outputOf(device.get());
    ASSERT_EQ(output->EnableVideoOutput(kMode720p50, kDeckLinkVideoOutputFlagDefault), S_OK);
    // 16-bit samples on 2 channels make each sample frame 4 bytes, so the four int16 values
    // scheduled below form 2 frames.
    ASSERT_EQ(output->EnableAudioOutput(48000, 16, 2, kDeckLinkAudioOutputStreamTimestamped), S_OK);

    // Two pictures that differ in one sampled byte, then the same picture again.
    const uint8_t fills[] = {0x10, 0x80, 0x80};
    // makeFrame fills every byte with 0x80 before this loop overwrites byte 61. With fills 0x10,
    // 0x80, 0x80, only the first picture differs from a plain filled frame, and the third repeats
    // the second.
    for (int n = 0; n < 3; ++n) {
        com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1280, 720);
        com_ptr<IDeckLinkVideoBuffer> buffer = queryInterface<IDeckLinkVideoBuffer>(frame.get());
        ASSERT_EQ(buffer->StartAccess(kDeckLinkBufferAccessWrite), S_OK);
        void* bytes = nullptr;
        ASSERT_EQ(buffer->GetBytes(&bytes), S_OK);
        static_cast<uint8_t*>(bytes)[61] = fills[n];
        buffer->EndAccess(kDeckLinkBufferAccessWrite);
        // Frame n starts at n * 1000 in a timescale of 50000, and each lasts 1000 units: 1000 /
        // 50000 = 0.02 s, one frame at 50 per second.
        ASSERT_EQ(output->ScheduleVideoFrame(frame.get(), n * 1000, 1000, 50000), S_OK);
    }
    const std::vector<int16_t> samples = {100, -3000, 20, 40};
    uint32_t written = 0;
    // Four samples over 2 channels is 2 sample frames. The recorded peak of 3000 is the largest
    // magnitude, taken from -3000.
    ASSERT_EQ(output->ScheduleAudioSamples(samples.data(), 2, 0, 48000, &written), S_OK);
    ASSERT_EQ(output->DisableVideoOutput(), S_OK);

    const std::vector<std::string> lines = readLines(path);
    // Enable, three frames, audio and disable: enabling audio adds no line of its own.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], R"({"type":"enable","device":"Out \"A\"","mode":"720p50"})");
    for (int n = 0; n < 3; ++n) {
        const std::string& line = lines[size_t(n) + 1];
        EXPECT_NE(line.find(R"("type":"frame")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"("mode":"720p50","format":"2vuy")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"("width":1280,"height":720,"duration":1000,"scale":50000)"), std::string::npos) << line;
    }
    // Keeps each line from the word "checksum" to its end, so frames are compared only on that
    // field and what follows it.
    auto checksum = [&](size_t i) { return lines[i].substr(lines[i].find("checksum")); };
    EXPECT_NE(checksum(1), checksum(2));
    EXPECT_EQ(checksum(2), checksum(3));
    EXPECT_EQ(lines[4], R"({"type":"audio","device":"Out \"A\"","time":0,"channels":2,"frames":2,"peak":3000})");
    EXPECT_EQ(lines[5], R"({"type":"disable","device":"Out \"A\""})");
}

TEST_F(VirtualDeckLinkRecordFileTest, AFileThatCannotBeOpenedLeavesTheDeviceWorking)
{
    VirtualDeckLinkDeviceSpec spec;
    // The parent folder does not exist, and nothing in the device creates it.
    spec.recordPath = (dir / "missing-folder" / "out.jsonl").string();
    auto driver = VirtualDeckLinkDriver::create({}, VirtualDeckLinkClock::Kind::Manual);
    com_ptr<VirtualDeckLinkDevice> device = driver->plug(spec);
    com_ptr<IDeckLinkOutput> output = outputOf(device.get());
    ASSERT_EQ(output->EnableVideoOutput(kMode720p50, kDeckLinkVideoOutputFlagDefault), S_OK);
    com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1280, 720);
    EXPECT_EQ(output->ScheduleVideoFrame(frame.get(), 0, 1000, 50000), S_OK);
    // Scheduling still succeeds, and the record file was never created.
    EXPECT_FALSE(std::filesystem::exists(spec.recordPath));
}

} // namespace
