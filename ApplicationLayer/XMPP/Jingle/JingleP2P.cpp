#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

namespace XMPP::Jingle {

std::string ZumiP2PSessionIq::BuildFilter() { return "jingle/p2p-session[@xmlns='" + XMLNS_ZUMI_P2P_SESSION + "']"; }

ZumiP2PSessionIq::ZumiP2PSessionIq(const gloox::Tag* element, const PluginFactory*) {
    if (!element) return;
    id_ = element->findAttribute("id");
    ReadInt(*element, "flags", flags_);
}

ZumiP2PSessionIq::ZumiP2PSessionIq(std::string id, int32_t flags) : id_(std::move(id)), flags_(flags) {}

std::unique_ptr<gloox::Tag> ZumiP2PSessionIq::tag() const {
    auto t = NewElement("p2p-session", XMLNS_ZUMI_P2P_SESSION);
    AddAttributeIfNotEmpty(*t, "id", id_);
    if (flags_ != 0) t->addAttribute("flags", std::to_string(flags_));
    return t;
}

// The element is a child of "content": the filter names that context, so a received one is
// read (a filter that began with "/" would be taken from the root of the stanza and never match).
std::string JitsiVideoSourceHeight::BuildFilter() { return "content/source-frame-height"; }

JitsiVideoSourceHeight::JitsiVideoSourceHeight(const gloox::Tag* element, const PluginFactory*) {
    if (!element) return;
    sourceName_ = element->findAttribute("sourceName");
    ReadInt(*element, "maxHeight", maxHeight_);
}

JitsiVideoSourceHeight::JitsiVideoSourceHeight(std::string sourceName, int32_t maxHeight)
    : sourceName_(std::move(sourceName)), maxHeight_(maxHeight) {}

std::unique_ptr<gloox::Tag> JitsiVideoSourceHeight::tag() const {
    auto t = NewElement("source-frame-height");
    AddAttributeIfNotEmpty(*t, "sourceName", sourceName_);
    if (maxHeight_ >= 0) t->addAttribute("maxHeight", std::to_string(maxHeight_));
    return t;
}

}  // namespace XMPP::Jingle
