#pragma once
// The PubSub service that keeps the chats' pins, as the walks' other parties use it.
#include <string>

#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace zumiproc {

// The IQ `id` sent by `client` was answered with a result.
inline bool PinAnswerAccepted(xmpprig::XmppTestClient& client, const std::string& id) {
    const auto answer = client.WaitForAnswer(id);
    return answer && answer->findAttribute("type") == "result";
}

// The account subscribes to the pin node through another client of its own ("phone"); the
// service then notifies the account, whichever of its clients is online.
inline bool SubscribeAccountToPins(xmpprig::ProsodyServer& prosody, const std::string& account,
                                   const std::string& service, const std::string& node) {
    xmpprig::XmppTestClient phone(prosody, account, "phone");
    phone.SendXml("<iq type='set' id='sub' to='" + service +
                  "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><subscribe node='" + node + "' jid='" +
                  account + "@" + prosody.domain() + "'/></pubsub></iq>");
    return PinAnswerAccepted(phone, "sub");
}

}  // namespace zumiproc
