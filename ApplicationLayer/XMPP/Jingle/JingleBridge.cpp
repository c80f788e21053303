/*
 * Turns two small elements under "jingle", the bridge session and the ICE state, into plugin
 * objects and back. A filter names the element to pick, the constructor copies out its attributes
 * or its text, and tag() writes them again, leaving out empty values. Neither plugin looks for
 * children, so the factory argument goes unused.
 */
#include "ApplicationLayer/XMPP/Jingle/JingleBridge.h"

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

namespace XMPP::Jingle {

std::string JitsiBridgeSession::BuildFilter() {
    return "jingle/" + FocusNames::kBridgeSession + "[@xmlns='" + XMLNS_JITSI_FOCUS + "']";
}

JitsiBridgeSession::JitsiBridgeSession(const gloox::Tag* element, const PluginFactory*) {
    // A null or differently named element leaves every field at its default; tag() then writes a
    // bare element.
    if (!element || element->name() != FocusNames::kBridgeSession) return;
    id_ = element->findAttribute(FocusNames::kBridgeSessionId);
    restart_ = element->findAttribute(FocusNames::kRestart) == "true";
    region_ = element->findAttribute(FocusNames::kRegion);
}

std::unique_ptr<gloox::Tag> JitsiBridgeSession::tag() const {
    auto t = NewElement(FocusNames::kBridgeSession, XMLNS_JITSI_FOCUS);
    AddAttributeIfNotEmpty(*t, FocusNames::kBridgeSessionId, id_);
    // An absent attribute reads back as false, so only true needs writing.
    if (restart_) t->addAttribute(FocusNames::kRestart, "true");
    AddAttributeIfNotEmpty(*t, FocusNames::kRegion, region_);
    return t;
}

// The ice-state element is a child of "jingle": the filter names that context, so a received
// one is read (a filter that began at "ice-state" would never match).
std::string JitsiIceState::BuildFilter() {
    return "jingle/" + FocusNames::kIceState + "[@xmlns='" + XMLNS_JITSI_FOCUS + "']";
}

JitsiIceState::JitsiIceState(const gloox::Tag* element, const PluginFactory*) {
    if (element && element->name() == FocusNames::kIceState) state_ = element->cdata();
}

std::unique_ptr<gloox::Tag> JitsiIceState::tag() const {
    auto t = NewElement(FocusNames::kIceState, XMLNS_JITSI_FOCUS);
    if (!state_.empty()) t->setCData(state_);
    return t;
}

}  // namespace XMPP::Jingle
