#include "platform/rtc/NiceSelectedPair.h"

#include <nice/agent.h>

namespace {

QString niceCandidateTypeName(NiceCandidateType type)
{
    switch (type) {
    case NICE_CANDIDATE_TYPE_HOST: return QStringLiteral("host");
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return QStringLiteral("srflx");
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return QStringLiteral("prflx");
    case NICE_CANDIDATE_TYPE_RELAYED: return QStringLiteral("relay");
    }
    return QStringLiteral("host");
}

StatsCandidateInput niceCandidateInput(const NiceCandidate* candidate)
{
    StatsCandidateInput input;
    input.candidateType = niceCandidateTypeName(candidate->type);
    gchar address[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&candidate->addr, address);
    input.address = QString::fromUtf8(address);
    input.port = int(nice_address_get_port(&candidate->addr));
    input.protocol = candidate->transport == NICE_CANDIDATE_TRANSPORT_UDP ? QStringLiteral("udp") : QStringLiteral("tcp");
    return input;
}

} // namespace

std::optional<StatsSelectedPairInput> selectedCandidatePair(GstElement* webrtc)
{
    GstObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return std::nullopt;
    NiceAgent* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    gst_object_unref(ice);
    if (!agent)
        return std::nullopt;
    std::optional<StatsSelectedPairInput> pair;
    for (guint streamId = 1; streamId <= 16 && !pair; ++streamId) {
        NiceCandidate* local = nullptr;
        NiceCandidate* remote = nullptr;
        if (nice_agent_get_selected_pair(agent, streamId, NICE_COMPONENT_TYPE_RTP, &local, &remote) && local && remote)
            pair = StatsSelectedPairInput{niceCandidateInput(local), niceCandidateInput(remote), std::nullopt};
    }
    g_object_unref(agent);
    return pair;
}
