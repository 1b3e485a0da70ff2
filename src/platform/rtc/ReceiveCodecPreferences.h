#pragma once

// The codecs receive transceivers accept: those of the usual WebRTC set whose decoder is installed
// (not for use outside this folder).

#include <gst/gst.h>

// Caps of every accepted codec of media ("audio" or "video"), as webrtcbin codec preferences.
GstCaps* receiveCodecCaps(const char* media);
