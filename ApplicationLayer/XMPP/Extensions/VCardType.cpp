/*
 * Carries just the TYPE child of a vCard element; other children are not kept, so a parsed vCard
 * written out again holds its type at most.
 */
#include "ApplicationLayer/XMPP/Extensions/VCardType.h"

#include <gloox/gloox.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"

namespace XMPP {

std::string VCardType::BuildFilter() { return Filter("iq", "vCard", gloox::XMLNS_VCARD_TEMP); }

VCardType::VCardType(const gloox::Tag* tag) {
    if (!tag) return;
    if (const gloox::Tag* type = tag->findChild("TYPE")) type_ = type->cdata();
}

gloox::Tag* VCardType::tag() const {
    gloox::Tag* t = NewElement("vCard", gloox::XMLNS_VCARD_TEMP);
    if (!type_.empty()) new gloox::Tag(t, "TYPE", type_);
    return t;
}

}  // namespace XMPP
