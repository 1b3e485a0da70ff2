#pragma once

// The codecs receive transceivers accept: those of the usual WebRTC set whose whole receive chain
// (RTP depayloader, a parser where needed, decoder) is installed (not for use outside this folder).

#include "platform/rtc/SdpMediaSections.h"

#include <QString>

#include <gst/gst.h>

// Whether a stream of this codec can be received here. The registry is read once; later calls
// answer from what it found.
bool isReceivableCodec(const QString& media, const QString& encodingName, int clockRate);

// Caps of every receivable codec of media ("audio" or "video"), as webrtcbin codec preferences.
GstCaps* receiveCodecCaps(const char* media);

// Codec preferences for answering an offered section: the section's first receivable codec in the
// offer's order (every payload type of it the offer lists); caps that match none of the offer's
// codecs when it has none.
GstCaps* answerCodecCaps(const SdpMediaSection& section);
