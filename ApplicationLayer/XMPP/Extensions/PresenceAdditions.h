#pragma once
// What a presence carries beyond gloox's own reading of it, and the presence we send.
//
// gloox knows no presence type "invisible" (it types such a presence Invalid and still hands
// it on) and ignores idle times, nicknames, a conference focus's version and its conference
// properties, and the client software a conference participant writes into its presence
// (gloox reads that element only in an iq). PresenceAdditions is registered with the filter "/presence", so gloox hands it
// the whole received element and it reads these from there:
//
//   const auto* more = presence.findExtension<XMPP::PresenceAdditions>(XMPP::kExtPresenceAdditions);
//   if (more && more->kind() == XMPP::PresenceKind::Invisible) …
//
// OutgoingPresence is what we send: gloox's presence with type "invisible", an id and the idle
// element added (ClientBase::send(const Presence&) writes what its tag() gives).
#include <gloox/presence.h>

#include <optional>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

// A presence's kind as we count it: gloox's types with invisible added (error and invalid
// are one higher than gloox's).
enum class PresenceKind : int {
    Available = 0,
    Chat = 1,
    Away = 2,
    Dnd = 3,
    Xa = 4,
    Unavailable = 5,
    Probe = 6,
    Invisible = 7,
    Error = 8,
    Invalid = 9,
};

PresenceKind KindFromGloox(gloox::Presence::PresenceType type);
// Invisible has no gloox type and gives Invalid.
gloox::Presence::PresenceType GlooxType(PresenceKind kind);
// A received presence's kind: its additions' when gloox attached them, else gloox's type.
PresenceKind KindOf(const gloox::Presence& presence);

class PresenceAdditions : public Extension<PresenceAdditions, kExtPresenceAdditions> {
public:
    static constexpr const char* kName = "XMPP::PresenceAdditions";
    static std::string BuildFilter();

    // Octo states.
    static constexpr int kOctoAbsent = 0;   // no "octo-enabled" property
    static constexpr int kOctoEnabled = 1;  // its value is exactly "true"
    static constexpr int kOctoOther = 2;    // any other value, or none

    // Reads a "presence" element; anything else leaves the kind Invalid and the rest empty.
    explicit PresenceAdditions(const gloox::Tag* tag = nullptr);

    // Read only: never written (OutgoingPresence writes the idle element).
    gloox::Tag* tag() const override { return nullptr; }

    PresenceKind kind() const { return kind_; }
    // The `since` of an idle child, as received; only on away and xa presences.
    const std::string& idleSince() const { return idleSince_; }
    const std::string& nick() const { return nick_; }
    // The first `component` of a focus's `versions`.
    const std::string& componentVersion() const { return componentVersion_; }
    int octoState() const { return octoState_; }
    // The "bridge-count" property's leading number; 0 when absent or not a number.
    int bridgeCount() const { return bridgeCount_; }

    // The client's software (XEP-0092's name, version and operating system), from a
    // "query" child in "jabber:iq:version"; none without one.
    struct Software {
        std::string name;
        std::string version;
        std::string os;
    };
    const std::optional<Software>& software() const { return software_; }

private:
    void ReadChild(const gloox::Tag& child);
    void ReadConferenceProperties(const gloox::Tag& properties);

    PresenceKind kind_ = PresenceKind::Invalid;
    std::string idleSince_;
    std::string nick_;
    std::string componentVersion_;
    int octoState_ = kOctoAbsent;
    int bridgeCount_ = 0;
    std::optional<Software> software_;
};

// The presence we send. Kinds Probe, Error and Invalid are never our own presence: Invalid
// builds no element.
class OutgoingPresence : public gloox::Presence {
public:
    OutgoingPresence(PresenceKind kind, const gloox::JID& to, const std::string& status = {}, int priority = 0,
                     const std::string& xmllang = {});

    void setId(const std::string& id) { m_id = id; }
    // Written as <idle xmlns='urn:xmpp:idle:1' since='…'/>, after the presence's extensions
    // (gloox's send appends its client-wide presence extensions after that).
    void setIdleSince(const std::string& since) { idleSince_ = since; }

    PresenceKind kind() const { return kind_; }
    const std::string& idleSince() const { return idleSince_; }

    // gloox's element with the attributes in the order to, from, id, type; invisible is
    // written as its type with a priority and no show.
    gloox::Tag* tag() const override;

private:
    PresenceKind kind_;
    std::string idleSince_;
};

}  // namespace XMPP
