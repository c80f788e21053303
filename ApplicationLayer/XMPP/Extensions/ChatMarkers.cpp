#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"

#include <gloox/tag.h>

#include <algorithm>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

namespace {

const std::string kMarkerId = "id";
const std::vector<std::string> kMarkerKinds = {"markable", "received", "displayed", "acknowledged"};
const std::vector<std::string> kHintNames = {"no-permanent-store", "no-store", "no-copy", "store"};

std::string ElementFilters(const std::vector<std::string>& names, const std::string& ns) {
    std::vector<std::string> filters;
    for (const auto& name : names) filters.push_back(Filter("message", name, ns));
    return FilterUnion(filters);
}

}  // namespace

// ---- ChatMarker ----

std::string ChatMarker::BuildFilter() { return ElementFilters(kMarkerKinds, XMLNS_CHAT_MARKERS); }

ChatMarker::ChatMarker(const gloox::Tag* tag) {
    if (!tag) return;
    kind_ = tag->name();
    id_ = tag->findAttribute(kMarkerId);
}

ChatMarker::ChatMarker(std::string kind, std::string id) : kind_(std::move(kind)), id_(std::move(id)) {}

gloox::Tag* ChatMarker::tag() const {
    gloox::Tag* t = NewElement(kind_, XMLNS_CHAT_MARKERS);
    AddAttributeIfNotEmpty(*t, kMarkerId, id_);
    return t;
}

// ---- MessageHints ----

std::string MessageHints::BuildFilter() { return ElementFilters(kHintNames, XMLNS_HINTS); }

MessageHints::MessageHints(const gloox::Tag* tag) {
    if (tag) hint_ = tag->name();
}

MessageHints::MessageHints(std::string hint) : hint_(std::move(hint)) {}

gloox::Tag* MessageHints::tag() const { return NewElement(hint_, XMLNS_HINTS); }

// ---- Reactions ----

std::string Reactions::BuildFilter() { return Filter("message", "reactions", XMLNS_REACTIONS); }

Reactions::Reactions(const gloox::Tag* tag) {
    if (!tag) return;
    id_ = tag->findAttribute(kMarkerId);
    for (const gloox::Tag* child : tag->children()) {
        if (child->name() != "reaction") continue;
        std::string text = child->cdata();
        if (!text.empty()) reactions_.push_back(std::move(text));
    }
    Normalise();
}

Reactions::Reactions(std::string id, std::vector<std::string> reactions)
    : id_(std::move(id)), reactions_(std::move(reactions)) {
    for (auto& r : reactions_) r = SanitizeOutgoingText(r, "reaction");
    Normalise();
}

void Reactions::Normalise() {
    std::sort(reactions_.begin(), reactions_.end());
    reactions_.erase(std::unique(reactions_.begin(), reactions_.end()), reactions_.end());
    reactions_.shrink_to_fit();
}

gloox::Tag* Reactions::tag() const {
    gloox::Tag* t = NewElement("reactions", XMLNS_REACTIONS);
    AddAttributeIfNotEmpty(*t, kMarkerId, id_);
    for (const auto& r : reactions_) new gloox::Tag(t, "reaction", r);
    return t;
}

}  // namespace XMPP
