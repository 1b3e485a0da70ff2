#include "platform/rtc/GstRuntime.h"

#include <mutex>

void ensureGstInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
    });
}
