#include "ApplicationLayer/XMPP/Operations/xmppOwnStatusLink.h"

#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/AddressBook/XmppAddressBook.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"

namespace XMPP {

void RegisterOwnStatusLink() {
    OwnStatusHooks hooks = OwnStatusHooks::Get();
    hooks.applyStatus = [](int status) {
        if (auto book = XmppAddressBook::Instance()) book->SetMyStatus(status);
    };
    hooks.sessionConnected = [] {
        const auto session = Session();
        return session && session->IsConnected();
    };
    OwnStatusHooks::Set(hooks);
    // An ad-hoc move into someone's meeting is refused while the own status says "in a call".
    MeetingHooks meeting = MeetingHooks::Get();
    meeting.userInCall = [] { return OwnStatus() == CONTACT_STATUS_IN_CALL; };
    MeetingHooks::Set(std::move(meeting));
}

}  // namespace XMPP
