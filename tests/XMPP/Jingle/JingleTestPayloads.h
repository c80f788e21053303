#pragma once
// What the Jingle suites share: a full offer built by hand, and every field of a plugin tree
// read back through the accessors, for comparisons that do not go through tag().
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace jingletest {

// Audio, video and data contents in one bundle: several candidates of each kind, fingerprint,
// SCTP map, payloads with parameters and feedback, header extensions, simulcast sources with
// their groups and owners, and the peer-session plugin.
XMPP::Jingle::PluginList FullOffer();

// One line per field, each prefixed with the path of its plugin ("content[0]/description[0]").
std::vector<std::string> Fields(const XMPP::Jingle::PluginList& plugins);

}  // namespace jingletest
