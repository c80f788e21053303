#pragma once
// How a sign-in reaches the XMPP session: the contact directory the login service asks for,
// whose login starts the one session of the process with its Processor and event worker (or
// hands the running session new credentials), and the end of both at program exit.
#include <memory>

#include "ApplicationLayer/Login/LoginData.h"

class XMPPContactDirInterface;

namespace XMPP {

class State;

// Registers the directory with the sign-in; once at start-up.
void RegisterSessionSignIn();
// The XMPP contact directory that the sign-in provider hands out.
std::shared_ptr<XMPPContactDirInterface> CreateContactDirectory();
// Starts the session for the sign-in record, or gives the running one the new credentials.
// Negative when the record cannot sign in.
int InitSession(const LoginData& record);
// The session of this process; null before the first sign-in and after shutdown.
std::shared_ptr<State> Session();
// The user's "Try now": a waiting reconnect starts at once (the session's sender wakes too).
void ReconnectNow();
// Ends the event worker after the events already queued, then the session (program exit).
void ShutdownSession();

}  // namespace XMPP
