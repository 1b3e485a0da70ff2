#include "platform/rtc/GstRuntime.h"

#include <openssl/crypto.h>

#include <mutex>

namespace {
// DTLS certificates are made on webrtcbin's own threads, which may still run while the process
// exits; OpenSSL's exit-time clean-up would pull the library out from under them. The option only
// counts on OpenSSL's first initialisation, so it runs at load, before anything else uses OpenSSL.
const bool kCryptoKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
} // namespace

void ensureGstInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        (void)kCryptoKeptAtExit;
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
    });
}
