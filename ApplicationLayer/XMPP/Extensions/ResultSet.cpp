/*
 * Converts between a "set" element and plain fields, with one bit in flags_ telling for each
 * flagged field whether it was given. Reading sets a bit only when the child is present and
 * usable, and writing consults the bits, so a zero or empty value stays distinct from a missing
 * one.
 */
#include "ApplicationLayer/XMPP/Extensions/ResultSet.h"

#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

ResultSet::ResultSet(const gloox::Tag* tag) {
    if (!tag || tag->name() != "set" || OwnOrInheritedNamespace(*tag) != XMLNS_RSM) return;
    auto number = [&](const char* name, int32_t& field, Flag flag) {
        if (const gloox::Tag* child = tag->findChild(name)) {
            // A number that cannot be read leaves its field at 0 and its flag unset, as if the
            // child were missing.
            if (auto value = ReadStrictInt32(child->cdata())) {
                field = *value;
                flags_ |= flag;
            }
        }
    };
    // The flag is set even when the child is empty, so an empty "before" still counts as given.
    auto text = [&](const char* name, std::string& field, Flag flag) {
        if (const gloox::Tag* child = tag->findChild(name)) {
            field = child->cdata();
            flags_ |= flag;
        }
    };
    number("count", count_, kCount);
    number("index", index_, kIndex);
    number("max", max_, kMax);
    text("after", after_, kAfter);
    text("before", before_, kBefore);
    text("last", last_, kLast);
    text("first", first_, kFirst);
    // firstIndex_ has no flag of its own: 0 stands for a missing or unreadable index as well as
    // for a real 0.
    if (const gloox::Tag* first = tag->findChild("first"))
        firstIndex_ = ReadStrictInt32(first->findAttribute("index")).value_or(0);
    text("changed", changed_, kChanged);
}

ResultSet::ResultSet(int32_t max, const std::string& id, bool before) : max_(max), flags_(kMax) {
    if (before) {
        before_ = id;
        flags_ |= kBefore;
    } else {
        after_ = id;
        flags_ |= kAfter;
    }
}

gloox::Tag* ResultSet::tag() const {
    auto* t = new gloox::Tag("set");
    t->setXmlns(XMLNS_RSM);
    if (has(kAfter)) new gloox::Tag(t, "after", after_);
    if (has(kBefore)) new gloox::Tag(t, "before", before_);
    // A max of 0 or less is not written even though the requesting constructor always sets kMax.
    if (has(kMax) && max_ > 0) new gloox::Tag(t, "max", std::to_string(max_));
    if (has(kIndex)) new gloox::Tag(t, "index", std::to_string(index_));
    if (has(kCount)) new gloox::Tag(t, "count", std::to_string(count_));
    if (has(kFirst)) {
        auto* first = new gloox::Tag(t, "first", first_);
        first->addAttribute("index", std::to_string(firstIndex_));
    }
    if (has(kLast)) new gloox::Tag(t, "last", last_);
    return t;
}

}  // namespace XMPP
