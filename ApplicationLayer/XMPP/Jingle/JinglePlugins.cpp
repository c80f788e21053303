#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"

#include "ApplicationLayer/XMPP/Jingle/JingleBridge.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"

namespace XMPP::Jingle {

PluginList JinglePluginPrototypes() {
    PluginList all;
    all.push_back(std::make_unique<Content>());
    all.push_back(std::make_unique<Description>());
    all.push_back(std::make_unique<Group>());
    all.push_back(std::make_unique<DTLS>());
    all.push_back(std::make_unique<DTLS_SCTP>());
    all.push_back(std::make_unique<ICEUDP>());
    all.push_back(std::make_unique<RTPExt>());
    all.push_back(std::make_unique<RTPFeedback>());
    all.push_back(std::make_unique<Source>());
    all.push_back(std::make_unique<SourceGroup>());
    all.push_back(std::make_unique<SourceInfo>());
    all.push_back(std::make_unique<RIDGroup>());
    all.push_back(std::make_unique<MediaStreamId>());
    all.push_back(std::make_unique<Session::Reason>());
    all.push_back(std::make_unique<WebSocket>());
    all.push_back(std::make_unique<JitsiBridgeSession>());
    all.push_back(std::make_unique<JitsiIceState>());
    all.push_back(std::make_unique<JitsiVideoSourceHeight>());
    all.push_back(std::make_unique<ZumiP2PSessionIq>());
    return all;
}

void RegisterJinglePlugins(SessionManager& manager) {
    for (auto& p : JinglePluginPrototypes())
        manager.registerPlugin(std::move(p));
}

void RegisterJinglePlugins(PluginFactory& factory) {
    for (auto& p : JinglePluginPrototypes())
        factory.registerPlugin(std::move(p));
}

}  // namespace XMPP::Jingle
