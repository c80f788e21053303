/*
 * Holds a private copy of one stored element, cloned on the way in and on the way out, so its
 * lifetime never depends on the stanza it came from or goes into.
 */
#include "ApplicationLayer/XMPP/Extensions/PrivateStorage.h"

#include <gloox/gloox.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"

namespace XMPP {

std::string PrivateStorage::BuildFilter() { return Filter("iq", "query", gloox::XMLNS_PRIVATE_XML); }

PrivateStorage::PrivateStorage(const gloox::Tag* tag) {
    if (!tag) return;
    for (const gloox::Tag* child : tag->children()) {
        element_.reset(child->clone());
        break;
    }
}

PrivateStorage::PrivateStorage(const gloox::Tag& element) : element_(element.clone()) {}

PrivateStorage::PrivateStorage(const PrivateStorage& other)
    : Extension(other), element_(other.element_ ? other.element_->clone() : nullptr) {}

gloox::Tag* PrivateStorage::tag() const {
    gloox::Tag* t = NewElement("query", gloox::XMLNS_PRIVATE_XML);
    // The parent takes ownership of its child, so a clone is added; element_ stays valid for
    // further calls.
    if (element_) t->addChild(element_->clone());
    return t;
}

}  // namespace XMPP
