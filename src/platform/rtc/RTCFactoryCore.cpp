#include "platform/rtc/RTCFactoryCore.h"

#include "platform/rtc/RTCAudioDevice.h"
#include "platform/rtc/RtcConsoleLog.h"

#include <QByteArray>
#include <QString>

namespace {

QStringList localAddressesFromEnvironment()
{
    const QString value = QString::fromLocal8Bit(qgetenv("TAVRIX_RTC_LOCAL_ADDRESSES"));
    QStringList addresses;
    for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        addresses.append(part.trimmed());
    return addresses;
}

} // namespace

RTCFactoryCore::RTCFactoryCore(std::shared_ptr<RTCAudioDevice> audioDevice)
    : signaling_(std::make_unique<SignalingThread>())
    , audioDevice_(std::move(audioDevice))
    , mixer_(std::make_shared<AudioPlayoutMixer>())
    , localAddresses_(localAddressesFromEnvironment())
{
    // Under the playout lock like every later start and stop of playout, which come on the signalling
    // thread by way of GStreamer's threads: the lock hands them what is set up here.
    std::lock_guard lock(playoutMutex_);
    if (audioDevice_ && !audioDevice_->initializeWithDelegate(mixer_))
        rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("The audio device did not initialise"));
}

RTCFactoryCore::~RTCFactoryCore()
{
    if (audioDevice_) {
        if (audioDevice_->isPlaying())
            audioDevice_->stopPlayout();
        audioDevice_->terminateDevice();
    }
    signaling_.reset();
}

void RTCFactoryCore::audioReceiverStarted()
{
    std::lock_guard lock(playoutMutex_);
    if (++audioReceivers_ != 1 || !audioDevice_)
        return;
    if (!audioDevice_->initializePlayout() || !audioDevice_->startPlayout())
        rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("The audio device did not start playout"));
}

void RTCFactoryCore::audioReceiverStopped()
{
    std::lock_guard lock(playoutMutex_);
    if (audioReceivers_ == 0 || --audioReceivers_ != 0 || !audioDevice_)
        return;
    audioDevice_->stopPlayout();
}
