/*
 * Maps the roster query to a version and a list of items and back. The same class serves a
 * received roster or push, a versioned request without items, and a change that carries one item;
 * the constructor chosen decides which parts tag() writes.
 */
#include "ApplicationLayer/XMPP/Extensions/RosterQuery.h"

#include <gloox/gloox.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

std::string RosterQuery::BuildFilter() { return Filter("iq", "query", gloox::XMLNS_ROSTER); }

RosterQuery::RosterQuery(const gloox::Tag* tag) {
    if (!tag) return;
    // Presence is recorded apart from the text, because findAttribute gives an empty string both
    // for an empty "ver" and for none.
    hasVersion_ = tag->hasAttribute("ver");
    version_ = tag->findAttribute("ver");
    for (const gloox::Tag* child : tag->findChildren("item")) {
        Item item;
        item.jid = child->findAttribute("jid");
        // The jid identifies the contact, so an item without one is skipped and the rest are still
        // read.
        if (item.jid.empty()) continue;
        item.name = child->findAttribute("name");
        item.subscription = child->findAttribute("subscription");
        item.ask = child->findAttribute("ask");
        for (const gloox::Tag* group : child->findChildren("group")) item.groups.push_back(group->cdata());
        items_.push_back(std::move(item));
    }
}

RosterQuery::RosterQuery(std::string version, bool withVersion)
    : hasVersion_(withVersion), version_(std::move(version)) {}

RosterQuery::RosterQuery(Item item) { items_.push_back(std::move(item)); }

gloox::Tag* RosterQuery::tag() const {
    gloox::Tag* t = NewElement("query", gloox::XMLNS_ROSTER);
    if (hasVersion_) t->addAttribute("ver", version_);
    for (const Item& item : items_) {
        auto* i = new gloox::Tag(t, "item");
        i->addAttribute("jid", item.jid);
        // Names and groups are free text and pass through SanitizeOutgoingText before they are
        // written. The item's ask is read from the server but never written back.
        AddAttributeIfNotEmpty(*i, "name", SanitizeOutgoingText(item.name, "roster name"));
        AddAttributeIfNotEmpty(*i, "subscription", item.subscription);
        for (const std::string& group : item.groups)
            new gloox::Tag(i, "group", SanitizeOutgoingText(group, "roster group"));
    }
    return t;
}

}  // namespace XMPP
