#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a local test stream sends.
struct RtcSenderOptions {
    enum class VideoCodec { VP8, H264, H265Main10 };
    // Transfer function of a 10-bit stream (8-bit streams are always SDR, Rec.709).
    enum class Transfer { Sdr, Pq, Hlg };

    VideoCodec videoCodec = VideoCodec::VP8;
    Transfer transfer = Transfer::Pq;
    int width = 320;
    int height = 240;
    int framesPerSecond = 30;
    int videoBitrateKbps = 1000;
    bool sendVideo = true;
    bool sendAudio = true;
    int audioFrequencyHz = 440;
    // Burns the sender's wall-clock time into the picture.
    bool clock = false;
    // Rows of black at the top of the picture, where a viewer's title bar sits (0: none).
    int topBand = 0;
    // Address ICE gathers on; candidates of no other address are offered.
    QString localAddress = QStringLiteral("127.0.0.1");

    static QString codecName(VideoCodec codec);
    static std::optional<VideoCodec> codecForName(const QString& name);
    static QString transferName(Transfer transfer);
    static std::optional<Transfer> transferForName(const QString& name);
    // Parses "--codec vp8|h264|h265-10 --transfer sdr|pq|hlg --width N --height N --fps N
    // --bitrate KBPS --no-audio --no-video --tone HZ --clock --top-band ROWS"; returns an error text
    // or nothing.
    QString parseArguments(const QStringList& arguments);
};
