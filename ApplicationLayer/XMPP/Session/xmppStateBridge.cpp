// The session's side of the video bridge's components: their JSON messages in, the breakout
// commands and the meeting-control IQs out.
#include <gloox/delayeddelivery.h>
#include <gloox/message.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppBridgeMessages.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"

namespace XMPP {

void State::handleJitsiJsonMessage(const gloox::Message& msg, const JitsiJsonMessage& json) {
    if (!json.value().isObject()) return;
    BridgeMessageContext context;
    context.from = msg.from();
    if (const auto* delay = msg.findExtension<gloox::DelayedDelivery>(gloox::ExtDelay))
        context.delaySeconds = IsoTimeToMilliseconds(delay->stamp()) / 1000;
    context.nowSeconds = SynchronizedTimeMs() / 1000;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (client_) context.ownJid = client_->jid().full();
    }
    context.breakoutHost = BreakoutRoomsHost();
    context.metadataHost = RoomMetadataHost();
    context.conferenceHost = ConferenceHostName();
    const MeetingHooks hooks = MeetingHooks::Get();
    if (hooks.hiddenDomain) context.hiddenDomain = hooks.hiddenDomain();
    context.maxBreakoutRooms = ZumiRuntimeSettings::Instance().maxBreakoutRoomsCount;
    context.rejectMove = [this](const std::string& requester, const std::string& room, const std::string& reason) {
        PushRequest(FunctionReq{[this, requester, room, reason] {
                                    SendBreakoutCommand(std::make_unique<BreakoutRoomsRejectMove>(requester, room, reason));
                                },
                                "reject move"});
    };
    context.post = [this](std::function<void()> work) { Post("reject move answer", std::move(work)); };
    context.postInASecond = [this](std::function<void()> work) {
        PostAfter("move waiting for the contact list", std::chrono::seconds(1), std::move(work));
    };
    context.dropAffiliation = [this](const std::string& participant, const std::string& room) {
        RoomOperations::MUCSetAffiliation(*this, participant, gloox::AffiliationNone, room, nullptr);
    };
    HandleBridgeJsonMessage(json.value(), context);
}

void State::SendBreakoutCommand(std::unique_ptr<BreakoutRooms> command) {
    const std::string host = BreakoutRoomsHost();
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (host.empty()) {
        // Once a session: a message without a target would go to the user's own account.
        if (!breakoutHostMissingLogged_)
            zumiLog("XMPP: no breakout rooms host known, breakout rooms commands are not sent", 1);
        breakoutHostMissingLogged_ = true;
        return;
    }
    if (!client_) return;
    gloox::Message message(gloox::Message::Normal, gloox::JID(host));
    message.addExtension(command.release());
    client_->send(message);
}

void State::SendMeetingControlIq(const gloox::JID& to, gloox::StanzaExtension* extension, const char* what) {
    std::unique_ptr<gloox::StanzaExtension> owned(extension);
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!client_) {
        zumiLog(std::string("XMPP: ") + what + ": not connected, not sent", 1);
        return;
    }
    gloox::IQ iq(gloox::IQ::Set, to, client_->getID());
    iq.addExtension(owned.release());
    client_->send(iq);
}

}  // namespace XMPP
