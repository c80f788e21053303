/*
 * Converts Jingle contents and content groups between XML and objects. Reading takes the element's
 * own attributes first, then parseChildren lets the factory attach the nested plugins; writing
 * goes the other way and ends with appendChildTags. Creator and senders are words on the wire and
 * enum values in memory, tied together by two tables.
 */
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"

#include <gloox/gloox.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

namespace XMPP::Jingle {

namespace {
// Both tables are indexed by the enums of Content, so their order must follow the enumerators:
// SBoth is 2 and kSenders[2] is "both".
const std::string kCreators[] = {"initiator", "responder"};
const std::string kSenders[] = {"initiator", "responder", "both", "none"};
}  // namespace

std::string Content::BuildFilter() { return "jingle/content"; }

Content::Content(const gloox::Tag* element, const PluginFactory* factory) {
    if (!element || element->name() != "content") return;
    name_ = element->findAttribute("name");
    creator_ = static_cast<Creator>(IndexOf(kCreators, element->findAttribute("creator")));
    senders_ = static_cast<Senders>(IndexOf(kSenders, element->findAttribute("senders")));
    disposition_ = element->findAttribute("disposition");
    // Only the presence of the child counts; its namespace and contents are not looked at.
    bundle_ = element->findChild("bundle") != nullptr;
    parseChildren(*element, factory);
}

Content::Content(std::string name, PluginList plugins, Creator creator, Senders senders, std::string disposition)
    : creator_(creator), disposition_(std::move(disposition)), name_(std::move(name)), senders_(senders) {
    for (auto& p : plugins)
        addPlugin(std::move(p));
}

std::unique_ptr<gloox::Tag> Content::tag() const {
    auto t = NewElement("content");
    // InvalidCreator is 2, the size of the table, so only 0 and 1 may index it; any other value
    // leaves the attribute out. The senders are guarded the same way with 4.
    if (creator_ >= 0 && creator_ < InvalidCreator) t->addAttribute("creator", kCreators[creator_]);
    AddAttributeIfNotEmpty(*t, "disposition", disposition_);
    AddAttributeIfNotEmpty(*t, "name", name_);
    if (senders_ >= 0 && senders_ < InvalidSender) t->addAttribute("senders", kSenders[senders_]);
    if (bundle_) t->addChild(NewElement("bundle", XMLNS_JITSI_BUNDLE).release());
    appendChildTags(*t);
    return t;
}

std::string Group::BuildFilter() { return "jingle/group"; }

Group::Group(const gloox::Tag* element, const PluginFactory* factory) {
    if (!element || element->name() != "group") return;
    semantics_ = element->findAttribute("semantics");
    // Members in the group's namespace (XEP-0338), or in Jingle's as older peers write them.
    for (const gloox::Tag* child : element->children())
        if (child->name() == "content") contents_.push_back(child->findAttribute("name"));
    parseChildren(*element, factory);
}

Group::Group(std::string semantics, std::vector<std::string> contents)
    : semantics_(std::move(semantics)), contents_(std::move(contents)) {}

std::unique_ptr<gloox::Tag> Group::tag() const {
    // appendChildTags skips a null tag, so a group without semantics is simply missing from its
    // parent's XML.
    if (semantics_.empty()) return nullptr;
    auto t = NewElement("group", XMLNS_JINGLE_GROUPING);
    t->addAttribute("semantics", semantics_);
    // The members are the group's own elements (XEP-0338): they inherit its namespace.
    for (const auto& name : contents_) AddAttributeIfNotEmpty(*new gloox::Tag(t.get(), "content"), "name", name);
    appendChildTags(*t);
    return t;
}

}  // namespace XMPP::Jingle
