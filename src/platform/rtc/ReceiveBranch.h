#pragma once

// One received RTP stream of a peer connection, from webrtcbin's source pad to its track
// (not for use outside this folder).

#include "platform/rtc/ReceivedStreamInfo.h"

#include <gst/gst.h>

class ReceiveBranch {
public:
    explicit ReceiveBranch(ReceivedStreamInfo info) : info_(std::move(info)) {}
    virtual ~ReceiveBranch() = default;
    ReceiveBranch(const ReceiveBranch&) = delete;
    ReceiveBranch& operator=(const ReceiveBranch&) = delete;

    const ReceivedStreamInfo& info() const { return info_; }
    virtual ReceiveBranchCounters counters() const = 0;
    // A message from the pipeline's bus, on the posting thread; true when it was this branch's.
    virtual bool handleBusMessage(GstMessage* message) = 0;

private:
    const ReceivedStreamInfo info_;
};
