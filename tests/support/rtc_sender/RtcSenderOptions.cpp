/*
 * Maps the codec and transfer enums to their command-line names and back, and fills the option
 * fields from an argument list. Lookup by name goes through the same name functions, so the
 * accepted spellings are exactly the printed ones, compared without regard to case. parseArguments
 * applies options in order, so a repeated key overrides the earlier one. It then range-checks the
 * combined values and returns the first error text, or an empty string on success.
 */
#include "RtcSenderOptions.h"

QString RtcSenderOptions::codecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::VP8: return QStringLiteral("vp8");
    case VideoCodec::H264: return QStringLiteral("h264");
    case VideoCodec::H265Main10: return QStringLiteral("h265-10");
    }
    // Reached only for a value outside the listed enumerators, which gets an empty name.
    return {};
}

std::optional<RtcSenderOptions::VideoCodec> RtcSenderOptions::codecForName(const QString& name)
{
    // Matches case-insensitively against codecName, so "H265-10" selects H265Main10; any other
    // text gives nullopt.
    for (VideoCodec codec : {VideoCodec::VP8, VideoCodec::H264, VideoCodec::H265Main10}) {
        if (name.compare(codecName(codec), Qt::CaseInsensitive) == 0)
            return codec;
    }
    return std::nullopt;
}

QString RtcSenderOptions::transferName(Transfer transfer)
{
    switch (transfer) {
    case Transfer::Sdr: return QStringLiteral("sdr");
    case Transfer::Pq: return QStringLiteral("pq");
    case Transfer::Hlg: return QStringLiteral("hlg");
    }
    return {};
}

std::optional<RtcSenderOptions::Transfer> RtcSenderOptions::transferForName(const QString& name)
{
    for (Transfer transfer : {Transfer::Sdr, Transfer::Pq, Transfer::Hlg}) {
        if (name.compare(transferName(transfer), Qt::CaseInsensitive) == 0)
            return transfer;
    }
    return std::nullopt;
}

QString RtcSenderOptions::parseArguments(const QStringList& arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& key = arguments[i];
        // Only these three flags stand alone; every other key consumes the next argument as its
        // value.
        if (key == QLatin1String("--no-audio")) {
            sendAudio = false;
            continue;
        }
        if (key == QLatin1String("--no-video")) {
            sendVideo = false;
            continue;
        }
        if (key == QLatin1String("--clock")) {
            clock = true;
            continue;
        }
        // An unrecognized key in last position therefore reports a missing value, not an unknown
        // option.
        if (i + 1 >= arguments.size())
            return QStringLiteral("missing value after %1").arg(key);
        const QString value = arguments[++i];
        // ok stays true for --codec and --transfer, which report their own errors. Numeric keys
        // set it through toInt, so "--fps 3x" stores 0 and returns "--fps needs a number, not 3x".
        bool ok = true;
        if (key == QLatin1String("--codec")) {
            const auto codec = codecForName(value);
            if (!codec)
                return QStringLiteral("unknown codec %1 (vp8, h264, h265-10)").arg(value);
            videoCodec = *codec;
        } else if (key == QLatin1String("--transfer")) {
            const auto parsed = transferForName(value);
            if (!parsed)
                return QStringLiteral("unknown transfer %1 (sdr, pq, hlg)").arg(value);
            transfer = *parsed;
        } else if (key == QLatin1String("--width")) {
            width = value.toInt(&ok);
        } else if (key == QLatin1String("--height")) {
            height = value.toInt(&ok);
        } else if (key == QLatin1String("--fps")) {
            framesPerSecond = value.toInt(&ok);
        } else if (key == QLatin1String("--bitrate")) {
            videoBitrateKbps = value.toInt(&ok);
        } else if (key == QLatin1String("--tone")) {
            audioFrequencyHz = value.toInt(&ok);
        } else if (key == QLatin1String("--top-band")) {
            topBand = value.toInt(&ok);
        } else {
            return QStringLiteral("unknown option %1").arg(key);
        }
        if (!ok)
            return QStringLiteral("%1 needs a number, not %2").arg(key, value);
    }
    // Range checks run after every option is read, so they see final values whatever the order:
    // "--top-band 100 --height 240" passes because half of 240 is 120.
    if (width < 16 || height < 16 || width > 7680 || height > 4320)
        return QStringLiteral("picture size %1x%2 out of range").arg(width).arg(height);
    if (framesPerSecond < 1 || framesPerSecond > 120)
        return QStringLiteral("frame rate %1 out of range").arg(framesPerSecond);
    // height / 2 is integer division, so height 241 allows up to 120 rows.
    if (topBand < 0 || topBand > height / 2)
        return QStringLiteral("top band of %1 rows out of range (0 to half the height)").arg(topBand);
    if (audioFrequencyHz < 20 || audioFrequencyHz > 20000)
        return QStringLiteral("tone %1 Hz out of range").arg(audioFrequencyHz);
    // The bit rate has only a lower bound.
    if (videoBitrateKbps < 50)
        return QStringLiteral("bit rate %1 kbit/s too low").arg(videoBitrateKbps);
    return {};
}
