#pragma once

#include "session/StrictJson.h"

#include <QString>

#include <functional>
#include <optional>

// The public-IP service's answer.
struct IPResponse {
    QString ip;

    static Decoded<IPResponse> decode(const QByteArray& json);
};

// Looks up this machine's public IP address. Types that need it derive from this and use the
// default lookup.
class IPServiceProtocol {
public:
    using Completion = std::function<void(const std::optional<QString>& address)>;

    virtual ~IPServiceProtocol() = default;

    // Asks the public-IP service; the completion runs on the main thread with the address, or
    // with none on any failure (which is logged). The caller keeps what the completion needs alive.
    virtual void fetchPublicIP(Completion completion);
};
