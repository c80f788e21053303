/*
 * Reads and writes the room administration elements and translates gloox's affiliation and role
 * values to their wire names and back. Each class fills its fields from a received tag, or from
 * values given by the caller, and tag() builds the element from those fields. The admin query
 * depends on the name tables in both directions, while the owner query carries a data form or a
 * destroy marker. Unknown names and unusable status codes don't fail the parse: they become the
 * invalid value or are dropped.
 */
#include "ApplicationLayer/XMPP/Extensions/MucQueries.h"

#include <gloox/tag.h>

#include <array>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

namespace {

// The position is the numeric value of gloox's enum, so the order must follow that enum: index 3
// is "owner" and index 4 "admin". Sorting the names or inserting one would send wrong
// affiliations.
const std::array<std::string, 5> kAffiliations = {"none", "outcast", "member", "owner", "admin"};
// Ordered by gloox's role enum in the same way.
const std::array<std::string, 4> kRoles = {"none", "visitor", "participant", "moderator"};
const std::string kMucQuery = "query";
const std::string kMucItem = "item";
const std::string kStatus = "status";
const std::string kCode = "code";

}  // namespace

std::string AffiliationName(gloox::MUCRoomAffiliation affiliation) {
    const auto at = static_cast<size_t>(affiliation);
    // The invalid value lies past the end of the table and gives an empty name, which tag() then
    // leaves out of the item.
    return at < kAffiliations.size() ? kAffiliations[at] : std::string();
}

gloox::MUCRoomAffiliation AffiliationFromName(const std::string& name) {
    // The comparison is exact: "owner" gives the owner affiliation, "Owner" the invalid one.
    for (size_t i = 0; i < kAffiliations.size(); ++i)
        if (kAffiliations[i] == name) return static_cast<gloox::MUCRoomAffiliation>(i);
    return gloox::AffiliationInvalid;
}

std::string RoleName(gloox::MUCRoomRole role) {
    const auto at = static_cast<size_t>(role);
    return at < kRoles.size() ? kRoles[at] : std::string();
}

gloox::MUCRoomRole RoleFromName(const std::string& name) {
    for (size_t i = 0; i < kRoles.size(); ++i)
        if (kRoles[i] == name) return static_cast<gloox::MUCRoomRole>(i);
    return gloox::RoleInvalid;
}

// ---- MucAdminQuery ----

std::string MucAdminQuery::BuildFilter() { return Filter("iq", kMucQuery, gloox::XMLNS_MUC_ADMIN); }

MucAdminQuery::MucAdminQuery(const gloox::Tag* tag) {
    if (!tag) return;
    for (const gloox::Tag* child : tag->findChildren(kMucItem)) {
        // Checked before an item is read, so the list stops at exactly kMaxItems entries.
        if (items_.size() >= kMaxItems) break;
        Item item;
        item.jid = gloox::JID(child->findAttribute("jid"));
        item.nick = child->findAttribute("nick");
        // A missing or unknown affiliation or role leaves the invalid value, and the item is still
        // kept.
        item.affiliation = AffiliationFromName(child->findAttribute("affiliation"));
        item.role = RoleFromName(child->findAttribute("role"));
        item.reason = ChildText(*child, "reason");
        items_.push_back(std::move(item));
    }
}

gloox::Tag* MucAdminQuery::tag() const {
    gloox::Tag* t = NewElement(kMucQuery, gloox::XMLNS_MUC_ADMIN);
    for (const Item& item : items_) {
        // Passing the parent to the constructor attaches the new tag to it, and the parent then
        // deletes it; the pointer must not be deleted here.
        auto* i = new gloox::Tag(t, kMucItem);
        AddAttributeIfNotEmpty(*i, "nick", item.nick);
        AddAttributeIfNotEmpty(*i, "jid", item.jid.full());
        // An item with only an affiliation set to outcast is written without a role attribute. A
        // role of none is different: it is a real value and is sent as "none".
        AddAttributeIfNotEmpty(*i, "affiliation", AffiliationName(item.affiliation));
        AddAttributeIfNotEmpty(*i, "role", RoleName(item.role));
        if (!item.reason.empty()) new gloox::Tag(i, "reason", SanitizeOutgoingText(item.reason, "a room reason"));
    }
    return t;
}

// ---- MucOwnerQuery ----

std::string MucOwnerQuery::BuildFilter() { return Filter("iq", kMucQuery, gloox::XMLNS_MUC_OWNER); }

MucOwnerQuery::MucOwnerQuery(const gloox::Tag* tag) {
    if (!tag) return;
    destroy_ = tag->findChild("destroy") != nullptr;
    // The namespace is part of the search, so an x element of another kind isn't taken for the
    // form.
    if (const gloox::Tag* x = tag->findChild("x", "xmlns", gloox::XMLNS_X_DATA))
        form_ = std::make_shared<const gloox::DataForm>(x);
}

MucOwnerQuery MucOwnerQuery::Destroy() {
    MucOwnerQuery query;
    query.destroy_ = true;
    return query;
}

gloox::Tag* MucOwnerQuery::tag() const {
    gloox::Tag* t = NewElement(kMucQuery, gloox::XMLNS_MUC_OWNER);
    if (destroy_) new gloox::Tag(t, "destroy");
    // gloox returns no tag for a form it can't express, hence the inner check; otherwise addChild
    // hands the new tag to t.
    if (form_)
        if (gloox::Tag* x = form_->tag()) t->addChild(x);
    return t;
}

// ---- MucStatusCodes ----

std::string MucStatusCodes::BuildFilter() {
    return FilterUnion({Filter("message", "x", gloox::XMLNS_MUC_USER), Filter("presence", "x", gloox::XMLNS_MUC_USER)});
}

MucStatusCodes::MucStatusCodes(const gloox::Tag* tag) {
    if (!tag) return;
    // Only three-digit codes are kept: 104 stays, 99 and 1000 are dropped, as is text without a
    // number. The set merges repeated codes.
    for (const gloox::Tag* status : tag->findChildren(kStatus))
        if (const auto code = ReadLenientInt32(status->findAttribute(kCode)); code && *code >= 100 && *code <= 999)
            codes_.insert(*code);
}

gloox::Tag* MucStatusCodes::tag() const {
    gloox::Tag* t = NewElement("x", gloox::XMLNS_MUC_USER);
    for (int code : codes_) new gloox::Tag(t, kStatus, kCode, std::to_string(code));
    return t;
}

}  // namespace XMPP
