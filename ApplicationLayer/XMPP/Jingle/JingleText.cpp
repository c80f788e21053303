/*
 * Helpers that build elements and move attributes and parameters between gloox tags and plain
 * fields.
 */
#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP::Jingle {

std::unique_ptr<gloox::Tag> NewElement(const std::string& name, const std::string& ns) {
    auto t = std::make_unique<gloox::Tag>(name);
    if (!ns.empty()) t->setXmlns(ns);
    return t;
}

void ReadInt(const gloox::Tag& element, const std::string& attribute, int32_t& field) {
    // The caller's field keeps its earlier value on failure, so set the default before the call.
    if (auto value = ReadLenientInt32(element.findAttribute(attribute))) field = *value;
}

void ReadParameters(const gloox::Tag& element, std::map<std::string, std::string>& out) {
    // emplace does not overwrite, so entries already in the map also win over the element's.
    for (const gloox::Tag* p : element.children())
        if (p->name() == "parameter") out.emplace(p->findAttribute("name"), p->findAttribute("value"));
}

void WriteParameters(gloox::Tag& element, const std::map<std::string, std::string>& parameters) {
    for (const auto& [name, value] : parameters) {
        // The new tag belongs to the element, which deletes it.
        auto* p = new gloox::Tag(&element, "parameter");
        AddAttributeIfNotEmpty(*p, "name", name);
        AddAttributeIfNotEmpty(*p, "value", value);
    }
}

}  // namespace XMPP::Jingle
