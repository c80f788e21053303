#pragma once
// One prototype of every Jingle plugin, in the order that decides how a parent lists its
// children (grouped by prototype, then in document order).
#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

class SessionManager;

PluginList JinglePluginPrototypes();
void RegisterJinglePlugins(SessionManager& manager);
void RegisterJinglePlugins(PluginFactory& factory);

}  // namespace XMPP::Jingle
