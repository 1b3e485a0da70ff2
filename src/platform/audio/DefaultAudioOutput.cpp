// The default output through PortAudio, with the silent clock standing in when no device plays.
#include "platform/audio/AudioOutputUnit.h"
#include "platform/audio/SilentClockOutput.h"

#include <portaudio.h>
#ifdef TAVRIX_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <mutex>

namespace {

#ifdef TAVRIX_HAVE_ALSA
// ALSA prints every failed probe of a missing card to stderr; the failures reach us as error codes.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

// PortAudio's set-up and tear-down calls are not thread-safe.
std::mutex& portAudioMutex()
{
    static std::mutex mutex;
    return mutex;
}

class DefaultAudioOutput final : public AudioOutputUnit {
public:
    // The constructor opens the device straight away and absorbs any failure by falling back, so a
    // constructed object can always be started.
    explicit DefaultAudioOutput(AudioRenderCallback render)
        : render_(std::move(render))
    {
        open();
    }

    ~DefaultAudioOutput() override
    {
        // Stopping before closing means PortAudio is no longer calling streamCallback when the
        // stream goes away; clock_, if any, stops in its own destructor.
        stop();
        closeStream();
    }

    DefaultAudioOutput(const DefaultAudioOutput&) = delete;
    DefaultAudioOutput& operator=(const DefaultAudioOutput&) = delete;

    int start() override
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return 0;
        // stream_ and clock_ never coexist: when stream_ is null, clock_ was set by fallBack,
        // either during construction or just now.
        if (stream_) {
            const PaError error = Pa_StartStream(stream_);
            if (error == paNoError) {
                running_ = true;
                return 0;
            }
            // A device that opens but will not start is dropped here, and the silent clock is
            // started in its place within the same call.
            fallBack(deviceDescription_ + " did not start: " + Pa_GetErrorText(error));
        }
        const int status = clock_->start();
        running_ = status == 0;
        return status;
    }

    void stop() override
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        if (stream_)
            Pa_StopStream(stream_);
        else
            clock_->stop();
        running_ = false;
    }

    bool isRunning() const override
    {
        std::lock_guard lock(mutex_);
        return running_;
    }

    bool isSilentClock() const override
    {
        std::lock_guard lock(mutex_);
        // clock_ is only ever set, never cleared, so once this turns true it stays true for the
        // object's lifetime.
        return clock_ != nullptr;
    }

    std::string description() const override
    {
        std::lock_guard lock(mutex_);
        return clock_ ? clock_->description() : deviceDescription_;
    }

private:
    static int streamCallback(const void*, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                              PaStreamCallbackFlags, void* userData)
    {
        // userData is the this pointer given to Pa_OpenStream. PortAudio calls this on its own
        // thread with an interleaved paInt16 buffer of frameCount frames of kChannels channels.
        auto* self = static_cast<DefaultAudioOutput*>(userData);
        self->render_(static_cast<int16_t*>(output), static_cast<int>(frameCount));
        return paContinue;
    }

    void open()
    {
        const std::string failure = openStream();
        // An empty text means success; any other text becomes the silent clock's reason.
        if (!failure.empty())
            fallBack(failure);
    }

    // Opens the default device's stream; returns why it could not, or an empty text.
    std::string openStream()
    {
        // The lock is process-wide, so set-up and tear-down in different instances do not overlap.
        std::lock_guard paLock(portAudioMutex());
#ifdef TAVRIX_HAVE_ALSA
        static std::once_flag quietOnce;
        // The handler is installed once per process, before the first Pa_Initialize probes ALSA
        // cards.
        std::call_once(quietOnce, [] { snd_lib_error_set_handler(quietAlsaError); });
#endif
        PaError error = Pa_Initialize();
        if (error != paNoError)
            return std::string("audio system unavailable: ") + Pa_GetErrorText(error);
        // Recorded at once, so that even when a later step fails, closeStream() still pairs this
        // Pa_Initialize with one Pa_Terminate.
        paInitialized_ = true;

        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        if (!info)
            return "no output device";
        PaStreamParameters parameters{};
        parameters.device = device;
        parameters.channelCount = kChannels;
        parameters.sampleFormat = paInt16;
        parameters.suggestedLatency = info->defaultLowOutputLatency;
        // The format is the interleaved 16-bit layout that streamCallback hands on to render_.
        error = Pa_OpenStream(&stream_, nullptr, &parameters, kSampleRate, kFramesPerBuffer, paNoFlag,
                              &DefaultAudioOutput::streamCallback, this);
        if (error != paNoError) {
            // stream_ is cleared so that closeStream() does not close a stream that never opened.
            stream_ = nullptr;
            return std::string("output device '") + info->name + "' did not open: " + Pa_GetErrorText(error);
        }
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        deviceDescription_ = std::string("output device '") + info->name + "'";
        if (api)
            deviceDescription_ += std::string(" (") + api->name + ")";
        return {};
    }

    // Drops the device and pulls on the silent clock from now on. Called before start or under mutex_.
    void fallBack(const std::string& reason)
    {
        closeStream();
        // The same render callback keeps being pulled, now from the clock's thread.
        clock_ = std::make_unique<SilentClockOutput>(render_, reason);
    }

    void closeStream()
    {
        std::lock_guard paLock(portAudioMutex());
        if (stream_) {
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
        if (paInitialized_) {
            Pa_Terminate();
            paInitialized_ = false;
        }
    }

    // The callback is const and is only read, both by PortAudio's thread and by the clock's
    // thread.
    const AudioRenderCallback render_;

    // Guarded by mutex_ after construction.
    mutable std::mutex mutex_;
    bool paInitialized_ = false;
    PaStream* stream_ = nullptr;
    std::unique_ptr<SilentClockOutput> clock_;
    std::string deviceDescription_;
    bool running_ = false;
};

} // namespace

// Always tries the default device first and falls back to the silent clock on failure.
std::unique_ptr<AudioOutputUnit> openDefaultAudioOutput(AudioRenderCallback render)
{
    return std::make_unique<DefaultAudioOutput>(std::move(render));
}

// Skips PortAudio entirely and paces the callback with the silent clock from the start.
std::unique_ptr<AudioOutputUnit> openSilentClockOutput(AudioRenderCallback render, std::string reason)
{
    return std::make_unique<SilentClockOutput>(std::move(render), std::move(reason));
}
