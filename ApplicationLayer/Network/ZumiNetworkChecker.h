#pragma once
// Tells a user whose client cannot reach the service whether a firewall is the likely cause:
// when an ordinary public web site answers while the service does not, the main window
// shows an advice, once until the next successful connection.
#include <string>

namespace NetworkChecker {

// True when the public web site (install value "NetworkCheckUrl", else a built-in one)
// answers 200.
bool CheckWeb();
// True when the service's BOSH endpoint answers 200.
bool CheckServer();
// Shows the advice when the web answers and it is not shown yet.
void FirewallAdvice();
// Hands FirewallAdvice to a global queue and returns at once: its HTTP time-outs must not
// hold up the caller's reconnection.
void CheckFirewall();
// The XMPP session has connected: the advice may be shown again after the next loss.
void ClearFirewallAdvice();
bool FirewallAdviceShown();
// The address CheckWeb asks.
std::string PublicSiteUrl();

}  // namespace NetworkChecker
