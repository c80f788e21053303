/*
 * Reads a received presence into one kind plus the fields gloox leaves out, and builds the element
 * for a presence we send. The reading constructor settles the kind from type and show first,
 * because it decides whether the idle time is read, and then hands each child to ReadChild. KindOf
 * prefers that reading and falls back on gloox's type. For sending, OutgoingPresence lets gloox
 * build the element under a type it knows, then replaces the attributes and adds the idle child.
 */
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"

#include <gloox/tag.h>

#include <array>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

namespace {

const std::string kPresence = "presence";
const std::string kTypeAttribute = "type";
const std::string kShow = "show";
const std::string kIdle = "idle";
const std::string kSince = "since";
const std::string kNick = "nick";
const std::string kVersions = "versions";
const std::string kComponent = "component";
const std::string kConferenceProperties = "conference-properties";
const std::string kKey = "key";
const std::string kValue = "value";
const std::string kKeyOctoEnabled = "octo-enabled";
const std::string kKeyBridgeCount = "bridge-count";
const std::string kQuery = "query";
const std::string kSoftwareNamespace = "jabber:iq:version";

// The type attribute's texts by kind; "" where the kind is written as a show, or not at all.
const std::array<const char*, 9> kTypeTexts = {"available", "", "", "", "", "unavailable", "probe", "invisible",
                                               "error"};
// Both tables are indexed by the PresenceKind value, so their order must follow the enum: "dnd"
// stands at 3, which is Dnd. They end at Error (8); Invalid (9) has no text.
const std::array<const char*, 9> kShowTexts = {"", "chat", "away", "dnd", "xa", "", "", "", ""};

// The match is exact and case-sensitive: in the show table "xa" gives 4 (Xa), while "XA" gives
// Invalid.
PresenceKind Lookup(const std::array<const char*, 9>& table, const std::string& text) {
    for (size_t i = 0; i < table.size(); ++i)
        if (text == table[i]) return static_cast<PresenceKind>(i);
    return PresenceKind::Invalid;
}

std::string UpToNul(std::string text) {
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

// A plain cast would not do: gloox numbers Error 7, which is Invisible here, so an error would
// turn into an invisible presence.
PresenceKind KindFromGloox(gloox::Presence::PresenceType type) {
    switch (type) {
        case gloox::Presence::Available: return PresenceKind::Available;
        case gloox::Presence::Chat: return PresenceKind::Chat;
        case gloox::Presence::Away: return PresenceKind::Away;
        case gloox::Presence::DND: return PresenceKind::Dnd;
        case gloox::Presence::XA: return PresenceKind::Xa;
        case gloox::Presence::Unavailable: return PresenceKind::Unavailable;
        case gloox::Presence::Probe: return PresenceKind::Probe;
        case gloox::Presence::Error: return PresenceKind::Error;
        default: return PresenceKind::Invalid;
    }
}

// Not a full inverse of KindFromGloox: Invisible ends in the default, so a sender must replace it
// first, as OutgoingPresence's constructor does.
gloox::Presence::PresenceType GlooxType(PresenceKind kind) {
    switch (kind) {
        case PresenceKind::Available: return gloox::Presence::Available;
        case PresenceKind::Chat: return gloox::Presence::Chat;
        case PresenceKind::Away: return gloox::Presence::Away;
        case PresenceKind::Dnd: return gloox::Presence::DND;
        case PresenceKind::Xa: return gloox::Presence::XA;
        case PresenceKind::Unavailable: return gloox::Presence::Unavailable;
        case PresenceKind::Probe: return gloox::Presence::Probe;
        case PresenceKind::Error: return gloox::Presence::Error;
        default: return gloox::Presence::Invalid;
    }
}

PresenceKind KindOf(const gloox::Presence& presence) {
    if (const auto* more = presence.findExtension<PresenceAdditions>(kExtPresenceAdditions)) return more->kind();
    return KindFromGloox(presence.subtype());
}

std::string PresenceAdditions::BuildFilter() { return "/" + kPresence; }

PresenceAdditions::PresenceAdditions(const gloox::Tag* tag) {
    if (!tag || tag->name() != kPresence) return;
    const std::string& type = tag->findAttribute(kTypeAttribute);
    // A presence without a type is available. That is settled before the lookup, since an empty
    // text would match a blank entry of the table.
    kind_ = type.empty() ? PresenceKind::Available : Lookup(kTypeTexts, type);
    // A show only refines Available: type "unavailable" with show "away" stays Unavailable, while
    // no type with show "away" gives Away. An unknown show text makes the kind Invalid.
    if (kind_ == PresenceKind::Available) {
        if (const gloox::Tag* show = tag->findChild(kShow)) kind_ = Lookup(kShowTexts, show->cdata());
    }
    // The idle element is read in any namespace, and only where the user is away.
    if (kind_ == PresenceKind::Away || kind_ == PresenceKind::Xa) {
        if (const gloox::Tag* idle = tag->findChild(kIdle)) idleSince_ = idle->findAttribute(kSince);
    }
    for (const gloox::Tag* child : tag->children()) ReadChild(*child);
}

// Repeated children differ: a later nick or component version replaces the earlier one, but the
// first software query in the right namespace wins. A query in another namespace leaves software_
// unset, so a later one can still fill it.
void PresenceAdditions::ReadChild(const gloox::Tag& child) {
    const std::string& name = child.name();
    if (name == kNick) {
        nick_ = UpToNul(child.cdata());
    } else if (name == kVersions) {
        if (OwnOrInheritedNamespace(child) != XMLNS_JITSI_JITMEET) return;
        if (const gloox::Tag* component = child.findChild(kComponent)) componentVersion_ = component->cdata();
    } else if (name == kConferenceProperties) {
        if (OwnOrInheritedNamespace(child) == XMLNS_JITSI_FOCUS) ReadConferenceProperties(child);
    } else if (name == kQuery && !software_) {
        if (OwnOrInheritedNamespace(child) != kSoftwareNamespace) return;
        Software software;
        if (const gloox::Tag* t = child.findChild("name")) software.name = UpToNul(t->cdata());
        if (const gloox::Tag* t = child.findChild("version")) software.version = UpToNul(t->cdata());
        if (const gloox::Tag* t = child.findChild("os")) software.os = UpToNul(t->cdata());
        software_ = std::move(software);
    }
}

void PresenceAdditions::ReadConferenceProperties(const gloox::Tag& properties) {
    // Properties usually inherit the focus namespace from their parent.
    for (const gloox::Tag* property : properties.children()) {
        if (OwnOrInheritedNamespace(*property) != XMLNS_JITSI_FOCUS) continue;
        const std::string& key = property->findAttribute(kKey);
        const std::string& value = property->findAttribute(kValue);
        // A repeated key overwrites the earlier value. "TRUE" counts as kOctoOther, and a bridge
        // count without a readable number becomes 0.
        if (key == kKeyOctoEnabled)
            octoState_ = value == "true" ? kOctoEnabled : kOctoOther;
        else if (key == kKeyBridgeCount)
            bridgeCount_ = ReadLenientInt32(value).value_or(0);
    }
}

// The base gets Unavailable for Invisible because gloox builds no element for its Invalid type;
// kind_ keeps the real kind so that tag() can write the right type.
OutgoingPresence::OutgoingPresence(PresenceKind kind, const gloox::JID& to, const std::string& status, int priority,
                                   const std::string& xmllang)
    : gloox::Presence(kind == PresenceKind::Invisible ? gloox::Presence::Unavailable : GlooxType(kind), to, status,
                      priority, xmllang),
      kind_(kind) {}

gloox::Tag* OutgoingPresence::tag() const {
    gloox::Tag* t = gloox::Presence::tag();
    if (!t) return nullptr;
    // The attributes are collected anew because setAttributes discards those already on the
    // element: whatever is not copied into this list is lost. The new objects then belong to the
    // tag.
    gloox::Tag::AttributeList attributes;
    auto keep = [&](const std::string& name) {
        const std::string& value = t->findAttribute(name);
        if (!value.empty()) attributes.push_back(new gloox::Tag::Attribute(name, value));
    };
    keep("to");
    keep("from");
    if (!m_id.empty()) attributes.push_back(new gloox::Tag::Attribute("id", m_id));
    if (kind_ == PresenceKind::Invisible)
        attributes.push_back(new gloox::Tag::Attribute(kTypeAttribute, kPresenceInvisible));
    else
        keep(kTypeAttribute);
    t->setAttributes(attributes);
    if (!idleSince_.empty()) {
        auto* idle = new gloox::Tag(t, kIdle);
        idle->setXmlns(XMLNS_IDLE);
        idle->addAttribute(kSince, idleSince_);
    }
    return t;
}

}  // namespace XMPP
