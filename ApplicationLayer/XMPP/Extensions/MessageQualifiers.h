#pragma once
// Attribute-only extensions that qualify a chat message: its priority (alerting again until
// acknowledged), the server's stable id (XEP-0359) and a clinic waiting-room notice.
#include <cstdint>
#include <optional>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace gloox {
class JID;
class Stanza;
}  // namespace gloox

namespace XMPP {

// <priority xmlns='zumi:message-priority' alert_interval_sec='…' expire_at='…'/>
class MessagePriority : public Extension<MessagePriority, kExtMessagePriority> {
public:
    static constexpr const char* kName = "XMPP::MessagePriority";
    static std::string BuildFilter();

    explicit MessagePriority(const gloox::Tag* tag = nullptr);
    MessagePriority(int32_t alertIntervalSec, std::string expiry);

    gloox::Tag* tag() const override;

    int32_t alertIntervalSec() const { return alertIntervalSec_; }
    const std::string& expiry() const { return expiry_; }

private:
    int32_t alertIntervalSec_ = 0;
    std::string expiry_;
};

// <waitingRoom xmlns='zumi:message-waitingRoom' callUUID='…' expireAt='…'/>
class WaitingRoom : public Extension<WaitingRoom, kExtWaitingRoom> {
public:
    static constexpr const char* kName = "XMPP::WaitingRoom";
    static std::string BuildFilter();

    explicit WaitingRoom(const gloox::Tag* tag = nullptr);
    WaitingRoom(std::string callId, std::string expiry);

    gloox::Tag* tag() const override;

    const std::string& callId() const { return callId_; }
    const std::string& expiry() const { return expiry_; }

private:
    std::string callId_;
    std::string expiry_;
};

// <stanza-id xmlns='urn:xmpp:sid:0' by='…' id='…'/>, a direct child of the message. Anyone
// can put one into a stanza: read it only through TrustedStanzaId.
class StanzaId : public Extension<StanzaId, kExtStanzaId> {
public:
    static constexpr const char* kName = "XMPP::StanzaId";
    static std::string BuildFilter();

    explicit StanzaId(const gloox::Tag* tag = nullptr);
    StanzaId(std::string by, std::string id);

    gloox::Tag* tag() const override;

    const std::string& by() const { return by_; }
    const std::string& id() const { return id_; }

private:
    std::string by_;
    std::string id_;
};

// The id the stamping entity gave the stanza: the stanza-id whose `by` is `stampedBy` (the own
// bare JID for one-to-one messages, the room for a room's messages). Pass an entity only once
// it has announced urn:xmpp:sid:0 in its service discovery: only then does it stamp every
// message and strip stamps forged in its name; otherwise pass an empty JID.
// Stamps by anyone else are ignored, and so are several stamps by `stampedBy` (Prosody 0.12.3
// keeps a forged one beside its own when it archives a message). An ignored stamp is logged
// once per process, never asserted. The id is an opaque text (archive ids are not numbers).
std::optional<std::string> TrustedStanzaId(const gloox::Stanza& stanza, const gloox::JID& stampedBy);

}  // namespace XMPP
