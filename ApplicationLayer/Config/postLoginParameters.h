#pragma once
// The account's parameters after sign-in: fetched with retries when the XMPP session
// connects, handed to the key handler, and then everybody who waits is released. A
// sign-out or shutdown ends the fetch and releases the waiters as cancelled.
#include <cstdint>
#include <functional>
#include <string>

// maxAttempts 0: no limit. Returns without signalling when user is empty, the directory
// is not connected, the attempts run out or the session ends.
void getPostLoginParameters(const std::string& url, const std::string& user, unsigned maxAttempts);
// The XMPP session's call on each connection, for the signed-in account `user`: the first
// fetch of a session on the calling thread with at most `firstAttempts` attempts (0: no
// limit), later ones as a refresh when more than 720000 ms passed since the last.
void refreshPostLoginParams(const std::string& user, unsigned firstAttempts);
// The same for the runtime settings' user name, without a limit.
void refreshPostLoginParams();
// True once the parameters are applied; false when the session ended (sign-out) or the
// client shut down first.
bool WaitForPostLoginParameters();
// The same for the session that was current when `PostLoginSession()` answered `session`:
// a caller that began before a sign-out is released even when it starts waiting after it.
bool WaitForPostLoginParameters(uint64_t session);
uint64_t PostLoginSession();

// Sign-out: ends the session's fetches and releases its waiters; a new sign-in starts afresh.
void CancelPostLoginParameters();
// Shutdown: ends every fetch, pre-login and post-login, and releases every waiter.
void StopServerParameters();

// The XMPP contact directory answers whether it is connected; unset counts as not connected.
void SetDirectoryConnectedSource(std::function<bool()> connected);
uint64_t LastPostLoginRefreshMs();

void SetPostLoginRandomForTesting(std::function<uint32_t()> random);  // empty: the system's
void ResetPostLoginParametersForTesting();
