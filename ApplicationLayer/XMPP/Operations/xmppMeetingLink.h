#pragma once
// How the meeting service reaches the XMPP session: the server's clock, the equipment that
// peers' resources describe, and the meeting-leave notice.
namespace XMPP {

// Once per process, before the first sign-in.
void RegisterMeetingLink();

}  // namespace XMPP
