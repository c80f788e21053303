#pragma once
// Extra elements a room presence carries (a conference's display name, media sources, …).
// Shared and const: the queued closure, the room and the caller hold the same elements.
#include <gloox/stanzaextension.h>

#include <memory>
#include <vector>

namespace XMPP {

using PresenceExtensions = std::vector<std::shared_ptr<const gloox::StanzaExtension>>;

}  // namespace XMPP
