// The session's pinned messages: the pin queries live as long as the session, the PubSub
// requests as long as one client; the service's answers and events reach them on the receiver
// thread, the requests run on the sender thread.
#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Pins/PinnedMessages.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "Tools/Windows/ZumiClock.h"

namespace XMPP {

// What the pins ask of the session.
class State::PinLink : public PinSession {
public:
    explicit PinLink(State& session) : session_(session) {}

    void QueuePubSubWork(std::function<void(PinPubSub&)> work, const char* name) override {
        // The request runs with the session mutex held, on the client of that moment.
        State& session = session_;
        session.PushRequest(FunctionReq{[&session, work = std::move(work)] {
                                            if (session.objects_ && session.objects_->pinPubSub)
                                                work(*session.objects_->pinPubSub);
                                        },
                                        name});
    }
    void PushEvent(Event event) override { session_.PushEvent(std::move(event)); }
    void MarkAlive() override {
        session_.lastPong_ = GetTickMs();
        session_.pingUnanswered_ = false;
    }
    uint64_t ServerTimeMs() override { return session_.ServerTimeMs(); }
    bool IsRoomMember(const gloox::JID& room, const gloox::JID& user) override {
        const auto occupant = XmppGroupChatRoom::Instance().Occupant(room.bare(), user.bare());
        if (!occupant) return false;
        switch (occupant->affiliation) {
            case gloox::AffiliationMember:
            case gloox::AffiliationAdmin:
            case gloox::AffiliationOwner:
                return true;
            default:
                return false;
        }
    }

private:
    State& session_;
};

void State::CreatePins() {
    auto link = std::make_shared<PinLink>(*this);
    pins_ = std::make_shared<PinnedMessages>(*link);
    pinLink_ = std::move(link);
}

void State::DetachPins() {
    if (pins_) pins_->Detach();
}

std::shared_ptr<PinnedMessages> State::Pins() const { return pins_; }

void State::CreatePinPubSub() {
    objects_->pinPubSub = std::make_unique<PinPubSub>(*client_, *pins_);
    pins_->SetOwnJid(client_->jid());
}

bool State::RoutePinEvent(const gloox::Message& msg) {
    return objects_ && objects_->pinPubSub && objects_->pinPubSub->HandleEventMessage(msg);
}

}  // namespace XMPP
