/*
 * Fetches the machine's public address from the configured service and decodes the JSON answer
 * with StrictJsonObject. Every failure path logs its reason and then calls the completion with
 * none. Every success path logs and passes the "ip" text.
 */
#include "session/IPService.h"

#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"

Decoded<IPResponse> IPResponse::decode(const QByteArray& json)
{
    Decoded<IPResponse> result;
    // On a parse failure, parse writes its reason straight into result.error and root stays empty.
    // Otherwise a failure while reading "ip" is taken from root->error(). For example, {"ip": 5}
    // gives "\"ip\": type mismatch, expected a string".
    const std::optional<StrictJsonObject> root = StrictJsonObject::parse(json, result.error);
    IPResponse response;
    if (root && root->string("ip", response.ip))
        result.value = response;
    else if (root)
        result.error = root->error();
    return result;
}

void IPServiceProtocol::fetchPublicIP(Completion completion)
{
    const QString service = DeploymentSettings::current().publicIpService;
    HttpRequest request;
    // The query is appended to the configured base address. A missing or malformed base gives an
    // invalid URL, which is caught below.
    request.url = DeploymentSettings::serviceUrl(service, QStringLiteral("?format=json"));
    if (!request.url.isValid()) {
        logError(QStringLiteral("IPService: Failed to fetch public IP: the service address is not a valid URL"));
        // Even this early failure reaches the caller through postToMain instead of a direct call.
        postToMain([completion] { completion(std::nullopt); });
        return;
    }
    // Only the host is logged, not the full address.
    logInfo(QStringLiteral("IPService: Fetching public IP from ") + request.url.host());
    HttpClient::shared().send(request, [completion](const HttpResponse& response) {
        if (!response.hasAnswer()) {
            logError(QStringLiteral("IPService: Failed to fetch public IP: ") + response.errorString);
            completion(std::nullopt);
            return;
        }
        // The status is not examined: an error page simply fails to decode.
        const Decoded<IPResponse> decoded = IPResponse::decode(response.body);
        if (!decoded) {
            logError(QStringLiteral("IPService: Failed to fetch public IP: ") + decoded.error);
            completion(std::nullopt);
            return;
        }
        logInfo(QStringLiteral("IPService: Got public IP successfully"));
        completion(decoded.value->ip);
    });
}
