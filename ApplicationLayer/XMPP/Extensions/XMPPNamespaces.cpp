#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"

#include "Tools/Debug/zumiLog.h"

namespace XMPP {

std::string Filter(const std::string& stanza, const std::string& element, const std::string& ns) {
    return FilterPath(stanza, {}, element, ns);
}

std::string FilterPath(const std::string& stanza, const std::vector<std::string>& steps,
                       const std::string& element, const std::string& ns) {
    std::string out = "/" + stanza;
    for (const auto& step : steps) out += "/" + step;
    out += "/" + element + "[@xmlns='" + ns + "']";
    return out;
}

std::string FilterUnion(const std::vector<std::string>& filters) {
    std::string out;
    for (const auto& f : filters) {
        if (!out.empty()) out += "|";
        out += f;
    }
    return out;
}

std::vector<std::string> AnnouncedFeatures(const FeatureSwitches& switches) {
    std::vector<std::string> features = {
        XMLNS_ZUMI_CALL_REQUEST,    XMLNS_ZUMI_CALL_REQUEST_2,      XMLNS_ZUMI_CALL_RESPONSE,
        XMLNS_ZUMI_CALL_REJECT,     XMLNS_ZUMI_MEETING_REQUEST,     XMLNS_ZUMI_MEETING_RESPONSE,
        XMLNS_ZUMI_MEETING_LEAVE,   XMLNS_ZUMI_SHAREDESKTOP_REQUEST, XMLNS_ZUMI_SHAREDESKTOP_RESPONSE,
    };
    if (!switches.enableP2PLegacy) features.push_back(XMLNS_ZUMI_P2P_WEBRTC);
    if (!switches.enableP2PPlanB) features.push_back(XMLNS_ZUMI_P2P_WEBRTC_UNIFIED_PLAN);
    for (const std::string* f : {&XMLNS_ZUMI_LOGIN_TOKEN, &XMLNS_ZUMI_INVALIDATE_TOKEN, &XMLNS_ZUMI_TEST_RESPONDER,
                                 &XMLNS_ZUMI_PINS, &XMLNS_CHAT_MARKERS, &XMLNS_REACTIONS, &XMLNS_JINGLE_RTP_AUDIO,
                                 &XMLNS_JINGLE_RTP_VIDEO, &XMLNS_RFC5761, &XMLNS_RFC5888, &XMLNS_RFC4588,
                                 &XMLNS_EXTDISCO, &XMLNS_JITSI_TCC, &XMLNS_JITSI_SOURCE_NAME,
                                 &XMLNS_JITSI_OPUS_RED, &XMLNS_JINGLE_DTLS, &XMLNS_JINGLE_DTLS_SCTP})
        features.push_back(*f);
    if (switches.enableSsrcRewriting) {
        zumiLog("Enabling SSRC rewriting feature.", 2);
        features.push_back(XMLNS_JITSI_SSRC_REWRITING);
    }
    return features;
}

}  // namespace XMPP
