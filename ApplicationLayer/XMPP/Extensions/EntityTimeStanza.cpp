/*
 * Reads a time element into its offset and UTC texts and builds the element again from them.
 */
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"

#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"

namespace XMPP {

std::string EntityTimeStanza::BuildFilter() { return Filter("iq", "time", XMLNS_ENTITY_TIME); }

EntityTimeStanza::EntityTimeStanza(const gloox::Tag* tag) {
    if (!tag) return;
    if (const gloox::Tag* tzo = tag->findChild("tzo")) tzo_ = tzo->cdata();
    // Presence alone decides validity: an empty "utc" child makes the stanza valid, yet tag()
    // leaves the child out again.
    if (const gloox::Tag* utc = tag->findChild("utc")) {
        m_valid = true;
        utc_ = utc->cdata();
    }
}

gloox::Tag* EntityTimeStanza::tag() const {
    gloox::Tag* t = NewElement("time", XMLNS_ENTITY_TIME);
    if (!tzo_.empty()) new gloox::Tag(t, "tzo", tzo_);
    if (!utc_.empty()) new gloox::Tag(t, "utc", utc_);
    return t;
}

}  // namespace XMPP
