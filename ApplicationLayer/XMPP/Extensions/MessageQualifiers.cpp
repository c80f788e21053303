/*
 * Converts three small message extensions between gloox tags and fields, and picks the one
 * stanza-id that may be believed. A received tag goes through a constructor, which keeps the
 * defaults when the tag is null; tag() builds a new element and leaves out empty text attributes.
 * A StanzaId object is only a claim found in a stanza: TrustedStanzaId goes over these claims and
 * yields an id only when exactly one of them fits the expected JID.
 */
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"

#include <gloox/jid.h>
#include <gloox/stanza.h>
#include <gloox/tag.h>

#include <atomic>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

const std::string kAlertInterval = "alert_interval_sec";
const std::string kExpireAt = "expire_at";
const std::string kCallUuid = "callUUID";
// The waiting-room element spells its expiry differently from the priority element (expireAt, not
// expire_at), so the two constants can't be merged.
const std::string kWaitingExpireAt = "expireAt";
const std::string kBy = "by";
const std::string kQualifierId = "id";

}  // namespace

// ---- MessagePriority ----

std::string MessagePriority::BuildFilter() { return Filter("message", "priority", XMLNS_ZUMI_MESSAGE_PRIORITY); }

MessagePriority::MessagePriority(const gloox::Tag* tag) {
    if (!tag) return;
    // Text that isn't accepted as a number becomes 0, so a reader can't tell it from an interval
    // sent as 0.
    alertIntervalSec_ = ReadStrictInt32(tag->findAttribute(kAlertInterval)).value_or(0);
    expiry_ = tag->findAttribute(kExpireAt);
}

MessagePriority::MessagePriority(int32_t alertIntervalSec, std::string expiry)
    : alertIntervalSec_(alertIntervalSec), expiry_(std::move(expiry)) {}

gloox::Tag* MessagePriority::tag() const {
    gloox::Tag* t = NewElement("priority", XMLNS_ZUMI_MESSAGE_PRIORITY);
    // The interval is written even when it is 0; only an empty expiry is left out.
    t->addAttribute(kAlertInterval, std::to_string(alertIntervalSec_));
    AddAttributeIfNotEmpty(*t, kExpireAt, expiry_);
    return t;
}

// ---- WaitingRoom ----

std::string WaitingRoom::BuildFilter() { return Filter("message", "waitingRoom", XMLNS_ZUMI_MESSAGE_WAITING_ROOM); }

WaitingRoom::WaitingRoom(const gloox::Tag* tag) {
    if (!tag) return;
    callId_ = tag->findAttribute(kCallUuid);
    expiry_ = tag->findAttribute(kWaitingExpireAt);
}

WaitingRoom::WaitingRoom(std::string callId, std::string expiry) : callId_(std::move(callId)), expiry_(std::move(expiry)) {}

gloox::Tag* WaitingRoom::tag() const {
    gloox::Tag* t = NewElement("waitingRoom", XMLNS_ZUMI_MESSAGE_WAITING_ROOM);
    AddAttributeIfNotEmpty(*t, kCallUuid, callId_);
    AddAttributeIfNotEmpty(*t, kWaitingExpireAt, expiry_);
    return t;
}

// ---- StanzaId ----

std::string StanzaId::BuildFilter() { return Filter("message", "stanza-id", XMLNS_STANZA_ID); }

StanzaId::StanzaId(const gloox::Tag* tag) {
    if (!tag) return;
    by_ = tag->findAttribute(kBy);
    id_ = tag->findAttribute(kQualifierId);
}

StanzaId::StanzaId(std::string by, std::string id) : by_(std::move(by)), id_(std::move(id)) {}

gloox::Tag* StanzaId::tag() const {
    gloox::Tag* t = NewElement("stanza-id", XMLNS_STANZA_ID);
    AddAttributeIfNotEmpty(*t, kBy, by_);
    AddAttributeIfNotEmpty(*t, kQualifierId, id_);
    return t;
}

std::optional<std::string> TrustedStanzaId(const gloox::Stanza& stanza, const gloox::JID& stampedBy) {
    // One flag for the whole process and for both reasons to ignore a stamp. exchange returns the
    // old value, so when several threads get here at once, just one of them logs.
    static std::atomic<bool> loggedIgnored{false};
    auto ignore = [](const std::string& why) {
        if (!loggedIgnored.exchange(true))
            zumiLog((ZumiFormat("XMPP::StanzaId: ignored a stanza-id (%1%); later ones are not logged") % why).str(), 1);
    };
    // A resource in stampedBy is dropped here. An empty JID gives an empty text, which makes the
    // loop refuse each stamp.
    const std::string expected = stampedBy.bare();
    std::optional<std::string> trusted;
    int stamps = 0;
    for (const gloox::StanzaExtension* ext : stanza.extensions()) {
        // The static_cast below relies on this type check.
        if (ext->extensionType() != kExtStanzaId) continue;
        const auto* sid = static_cast<const StanzaId*>(ext);
        const gloox::JID by(sid->by());
        // The stamp of the expected entity names its bare JID: a resource makes it someone else's.
        if (expected.empty() || !by.resource().empty() || by.bare() != expected || sid->id().empty()) {
            ignore("by " + sid->by());
            continue;
        }
        // Matching stamps are counted to the end of the list instead of returning the first, so
        // that a second one is noticed.
        ++stamps;
        trusted = sid->id();
    }
    // With two matching stamps, ids "a" and "b", stamps is 2 and trusted holds "b"; nothing tells
    // which is genuine, so neither is returned.
    if (stamps > 1) {
        ignore("several by " + expected);
        return std::nullopt;
    }
    return trusted;
}

}  // namespace XMPP
