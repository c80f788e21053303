#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"

#include <gloox/clientbase.h>
#include <gloox/stanzaextension.h>

#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Extensions/PinItems.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

// A "//" step outside the predicates: the "//" of a namespace such as "http://…" inside
// [@xmlns='…'] is none.
bool MatchesAtAnyDepth(const std::string& filter) {
    int predicates = 0;
    char quote = 0;
    for (size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++predicates;
        } else if (c == ']') {
            --predicates;
        } else if (predicates == 0 && c == '/' && i + 1 < filter.size() && filter[i + 1] == '/') {
            return true;
        }
    }
    return false;
}

}  // namespace

ExtensionRegistry::ExtensionRegistry(gloox::ClientBase& client) : client_(client) {}

bool ExtensionRegistry::Register(std::unique_ptr<gloox::StanzaExtension> prototype) {
    if (!prototype) return false;
    const int type = prototype->extensionType();
    if (types_.count(type)) {
        zumiLog((ZumiFormat("XMPP::ExtensionRegistry: type %1% is already registered, refused") % type).str(), 0);
        return false;
    }
    if (MatchesAtAnyDepth(prototype->filterString())) {
        zumiLog((ZumiFormat("XMPP::ExtensionRegistry: the filter of type %1% matches at any depth, refused") % type)
                    .str(),
                0);
        return false;
    }
    client_.registerStanzaExtension(prototype.release());
    types_.insert(type);
    return true;
}

bool ExtensionRegistry::Remove(int type) {
    if (!types_.erase(type)) return false;
    client_.removeStanzaExtension(type);
    return true;
}

void RegisterReceivedExtensions(ExtensionRegistry& registry) {
    registry.Register<StanzaId>();
    registry.Register<CallRequestLegacy>();
    registry.Register<CallRequest>();
    registry.Register<CallRequestEnd>();
    registry.Register<CallResponse>();
    registry.Register<CallReject>();
    registry.Register<ChatMarker>();
    registry.Register<Reactions>();
    registry.Register<JitsiJsonMessage>();
    registry.Register<Pin>();
    registry.Register<PinItems>();
    registry.Register<MessagePriority>();
    registry.Register<WaitingRoom>();
    registry.Register<PresenceAdditions>();
}

}  // namespace XMPP
