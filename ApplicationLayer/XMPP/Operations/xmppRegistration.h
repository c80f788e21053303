#pragma once
// The XMPP session's part of the program: the sign-in that starts it, its end at program exit
// and the own status it carries. Called once by the program before start-up.
namespace XMPP {

void RegisterXmpp();

}  // namespace XMPP
