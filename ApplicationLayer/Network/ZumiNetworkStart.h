#pragma once
// The network manager's place in the program: the start row that creates it from the
// settings, and the shutdown step that stops it.
#include <string>
#include <vector>

#include "ApplicationLayer/Network/ZumiNetworkManager.h"

// What the command line asked of the network. The one place that reads those switches.
ZumiNetworkSwitches ZumiNetworkSwitchesFromSettings();
// The resolver warm-up's hosts: the XMPP server (the one given, else the current domain) and
// the web API's host, each once.
std::vector<std::string> ZumiNetworkWarmUpHosts(const std::string& xmppServerHost);

// Creates the process-wide manager once; it lives until the process ends. It also becomes
// the sign-out that the welcome session runs when the client quits during a session. False
// when the manager could not be set up (its connection table or engine failed to start): the
// client cannot run without it.
bool ZumiStartNetworkManager();
// Stops the manager made by ZumiStartNetworkManager; nothing when there is none.
void ZumiStopNetworkManager();
