#pragma once

// Session descriptions and promises between the engine and webrtcbin (not for use outside this folder).

#include "platform/rtc/RTCSessionDescription.h"

#include <QString>

#include <functional>
#include <optional>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <gst/sdp/sdp.h>

std::optional<GstWebRTCSDPType> gstSdpType(RTCSdpType type);
RTCSdpType rtcSdpType(GstWebRTCSDPType type);
QString sdpText(const GstSDPMessage* message);
// A webrtcbin description of the text, or null with *error set when the type is not supported or
// the text is not a description with media.
GstWebRTCSessionDescription* gstDescription(const RTCSessionDescription& description, QString* error);

// The error text of a finished promise, or none when it succeeded.
std::optional<QString> promiseError(GstPromise* promise);
// A promise whose reply is handed to onReply on webrtcbin's thread.
GstPromise* makePromise(std::function<void(GstPromise*)> onReply);
