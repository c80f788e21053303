#include "Platform/WebRTC/SessionDescription.h"

#include <algorithm>

namespace zrtc {

const char* MediaTypeToString(MediaType type) {
    switch (type) {
        case MEDIA_TYPE_AUDIO: return "audio";
        case MEDIA_TYPE_VIDEO: return "video";
        case MEDIA_TYPE_DATA: return "data";
        default: return "";
    }
}

bool RtpTransceiverDirectionHasSend(RtpTransceiverDirection d) {
    return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kSendOnly;
}

bool RtpTransceiverDirectionHasRecv(RtpTransceiverDirection d) {
    return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kRecvOnly;
}

bool Codec::HasFeedbackParam(const FeedbackParam& p) const {
    return std::find(feedback_params.begin(), feedback_params.end(), p) != feedback_params.end();
}

bool StreamParams::has_ssrc(uint32_t ssrc) const { return std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end(); }

bool ContentGroup::HasContentName(const std::string& name) const {
    return std::find(content_names.begin(), content_names.end(), name) != content_names.end();
}

ContentInfo* SessionDescription::GetContentByName(const std::string& name) {
    for (auto& c : contents)
        if (c.name == name) return &c;
    return nullptr;
}

const ContentInfo* SessionDescription::GetContentByName(const std::string& name) const {
    return const_cast<SessionDescription*>(this)->GetContentByName(name);
}

const ContentInfo* SessionDescription::FirstContentByType(MediaType type) const {
    for (auto& c : contents)
        if (c.description && c.description->type == type) return &c;
    return nullptr;
}

TransportInfo* SessionDescription::GetTransportInfoByName(const std::string& name) {
    for (auto& t : transport_infos)
        if (t.content_name == name) return &t;
    return nullptr;
}

const TransportInfo* SessionDescription::GetTransportInfoByName(const std::string& name) const {
    return const_cast<SessionDescription*>(this)->GetTransportInfoByName(name);
}

void SessionDescription::RemoveTransportInfoByName(const std::string& name) {
    auto it = std::find_if(transport_infos.begin(), transport_infos.end(),
                           [&](const TransportInfo& t) { return t.content_name == name; });
    if (it != transport_infos.end()) transport_infos.erase(it);
}

const ContentGroup* SessionDescription::GetGroupByName(const std::string& semantics) const {
    for (auto& g : content_groups)
        if (g.semantics == semantics) return &g;
    return nullptr;
}

void SessionDescription::RemoveGroupByName(const std::string& semantics) {
    auto it = std::find_if(content_groups.begin(), content_groups.end(),
                           [&](const ContentGroup& g) { return g.semantics == semantics; });
    if (it != content_groups.end()) content_groups.erase(it);
}

TransportDescription SessionDescription::EffectiveTransport(const std::string& contentName) const {
    TransportDescription result;
    if (auto* t = GetTransportInfoByName(contentName)) result = t->description;
    const auto& s = session_transport;
    if (result.ice_ufrag.empty()) result.ice_ufrag = s.ice_ufrag;
    if (result.ice_pwd.empty()) result.ice_pwd = s.ice_pwd;
    if (result.transport_options.empty()) result.transport_options = s.transport_options;
    if (!result.identity_fingerprint) result.identity_fingerprint = s.identity_fingerprint;
    if (result.connection_role == ConnectionRole::NONE) result.connection_role = s.connection_role;
    return result;
}

}  // namespace zrtc
