/*
 * Implements the audio device as a lazily created local output whose render callback pulls each
 * block from the delegate. Control calls serialise on controlMutex_. initializeWithDelegate stores
 * the delegate and publishes a raw pointer for the callback, startPlayout creates and starts the
 * output unit when needed, and terminateDevice stops and destroys the unit before dropping the
 * delegate. renderFrames takes no lock and reads only atomics, so volume, forwarding and the sink
 * can change between blocks.
 */
#include "decklink/DeckLinkAudioDevice.h"

#include "diagnostics/FileLogger.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

constexpr float kUnityVolume = 0.999f;
constexpr float kSilentVolume = 0.001f;

void applyLocalVolume(int16_t* samples, size_t count, float volume)
{
    if (volume >= kUnityVolume)
        return;
    // The negated comparison also sends a NaN volume to silence. Between the limits each sample is
    // scaled and truncated toward zero: volume 0.5 turns 1001 into 500 and -1001 into -500.
    if (!(volume >= kSilentVolume)) {
        std::memset(samples, 0, count * sizeof(int16_t));
        return;
    }
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(volume * static_cast<float>(samples[i]));
}

void deviceLog(const QString& text)
{
    consoleLog(QStringLiteral("DeckLinkAudioDevice: ") + text);
}

} // namespace

std::shared_ptr<DeckLinkAudioDevice> DeckLinkAudioDevice::shared()
{
    static const std::shared_ptr<DeckLinkAudioDevice> instance = std::make_shared<DeckLinkAudioDevice>();
    return instance;
}

DeckLinkAudioDevice::DeckLinkAudioDevice(OutputFactory outputFactory)
    : outputFactory_(std::move(outputFactory))
{
}

DeckLinkAudioDevice::~DeckLinkAudioDevice()
{
    std::lock_guard lock(controlMutex_);
    destroyOutputUnit();
}

bool DeckLinkAudioDevice::initializeWithDelegate(std::shared_ptr<RTCAudioDeviceDelegate> delegate)
{
    std::lock_guard lock(controlMutex_);
    // A second call keeps the first delegate and ignores the new one.
    if (initialized_)
        return true;
    delegate_ = std::move(delegate);
    // delegate_ keeps ownership; the callback gets only the raw pointer, published with release so
    // that it sees a fully set-up delegate.
    renderDelegate_.store(delegate_.get(), std::memory_order_release);
    initialized_ = true;
    deviceLog(QString::asprintf("initialized (sample rate: %.0f, channels: %u)", double(AudioOutputUnit::kSampleRate),
                                unsigned(AudioOutputUnit::kChannels)));
    return true;
}

bool DeckLinkAudioDevice::terminateDevice()
{
    std::lock_guard lock(controlMutex_);
    stopPlayoutLocked();
    // No render callback runs once the unit is gone, so the delegate can go.
    destroyOutputUnit();
    renderDelegate_.store(nullptr, std::memory_order_release);
    delegate_.reset();
    initialized_ = false;
    playoutInitialized_ = false;
    recordingInitialized_ = false;
    deviceLog(QStringLiteral("terminated"));
    return true;
}

bool DeckLinkAudioDevice::initializePlayout()
{
    std::lock_guard lock(controlMutex_);
    if (playoutInitialized_)
        return true;
    if (!createOutputUnit())
        return false;
    playoutInitialized_ = true;
    deviceLog(QStringLiteral("playout initialized"));
    return true;
}

bool DeckLinkAudioDevice::startPlayout()
{
    std::lock_guard lock(controlMutex_);
    if (playing_)
        return true;
    // Creates the unit itself, so startPlayout also works without an earlier initializePlayout.
    if (!createOutputUnit())
        return false;
    // The local output's description is logged again only when starting changed whether it runs on
    // a silent clock.
    const bool wasSilent = outputUnit_->isSilentClock();
    const int status = outputUnit_->start();
    // On failure the unit stays created and playing_ stays false, so a later startPlayout tries
    // start again on the same unit.
    if (status != 0) {
        deviceLog(QString::asprintf("AudioOutputUnitStart failed: %d", status));
        return false;
    }
    if (outputUnit_->isSilentClock() != wasSilent)
        deviceLog(QStringLiteral("local output: ") + QString::fromStdString(outputUnit_->description()));
    playing_ = true;
    deviceLog(QStringLiteral("playout started"));
    return true;
}

bool DeckLinkAudioDevice::stopPlayout()
{
    std::lock_guard lock(controlMutex_);
    return stopPlayoutLocked();
}

bool DeckLinkAudioDevice::stopPlayoutLocked()
{
    if (!playing_)
        return true;
    if (outputUnit_)
        outputUnit_->stop();
    playing_ = false;
    deviceLog(QStringLiteral("playout stopped"));
    return true;
}

bool DeckLinkAudioDevice::initializeRecording()
{
    recordingInitialized_ = true;
    return true;
}

bool DeckLinkAudioDevice::startRecording()
{
    recording_ = true;
    return true;
}

bool DeckLinkAudioDevice::stopRecording()
{
    recording_ = false;
    return true;
}

bool DeckLinkAudioDevice::createOutputUnit()
{
    if (outputUnit_)
        return true;
    // The callback captures this; the unit is destroyed in terminateDevice or the destructor,
    // before the device itself goes. A missing factory counts as no output.
    outputUnit_ = outputFactory_ ? outputFactory_([this](int16_t* interleaved, int frameCount) {
        return renderFrames(interleaved, frameCount);
    })
                                 : nullptr;
    if (!outputUnit_) {
        deviceLog(QStringLiteral("could not find DefaultOutput AudioComponent"));
        return false;
    }
    deviceLog(QString::asprintf("audio unit created (%.0f Hz, %u ch, 16-bit)", double(AudioOutputUnit::kSampleRate),
                                unsigned(AudioOutputUnit::kChannels)));
    deviceLog(QStringLiteral("local output: ") + QString::fromStdString(outputUnit_->description()));
    return true;
}

void DeckLinkAudioDevice::destroyOutputUnit()
{
    if (!outputUnit_)
        return;
    outputUnit_->stop();
    outputUnit_.reset();
}

int DeckLinkAudioDevice::renderFrames(int16_t* interleaved, int frameCount)
{
    if (!interleaved || frameCount <= 0)
        return 0;
    // For example, 480 stereo frames (10 ms at 48 kHz) give 960 samples.
    const size_t sampleCount = static_cast<size_t>(frameCount) * AudioOutputUnit::kChannels;
    RTCAudioDeviceDelegate* delegate = renderDelegate_.load(std::memory_order_acquire);
    if (!delegate) {
        // Without a delegate the buffer is zeroed, so the output plays silence rather than
        // leftover memory.
        std::memset(interleaved, 0, sampleCount * sizeof(int16_t));
        return 0;
    }
    const int status = delegate->getPlayoutData(interleaved, frameCount);
    // The sink is written before the local volume is applied, so it always gets the delegate's
    // samples at full level.
    if (deckLinkOutputEnabled_.load(std::memory_order_relaxed)) {
        if (DeckLinkAudioSink* sink = sink_.load(std::memory_order_acquire))
            sink->writeAudioSamples(interleaved, static_cast<uint32_t>(frameCount));
    }
    applyLocalVolume(interleaved, sampleCount, localVolume_.load(std::memory_order_relaxed));
    return status;
}
