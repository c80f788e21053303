#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"

namespace XMPP::Jingle {

std::unique_ptr<gloox::Tag> NewElement(const std::string& name, const std::string& ns) {
    auto t = std::make_unique<gloox::Tag>(name);
    if (!ns.empty()) t->setXmlns(ns);
    return t;
}

void ReadInt(const gloox::Tag& element, const std::string& attribute, int32_t& field) {
    if (auto value = ReadLenientInt32(element.findAttribute(attribute))) field = *value;
}

}  // namespace XMPP::Jingle
