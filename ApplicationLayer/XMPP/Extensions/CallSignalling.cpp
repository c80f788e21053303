/*
 * Translates call stanzas between C++ objects and gloox XML. Each type works both ways: its
 * constructor from a Tag reads an incoming element, its value constructor and tag() produce an
 * outgoing one, and its filter selects the elements it is given. Reading is tolerant: a missing
 * number becomes 0, and a null tag leaves the fields at their initial values.
 */
#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"

#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Text/TextEscape.h"

namespace XMPP {

namespace {

// These names are the wire format. Reader and writer share them, so a changed text would still
// work between two changed clients but not with peers that use the present one.
const std::string kSessionId = "session-id";
const std::string kSendDateTime = "send-date-time";
const std::string kRequestId = "request-id";
const std::string kEndReason = "end-reason";
const std::string kExclude = "exclude";
const std::string kReject = "reject";
const std::string kPubName = "pub-name";
const std::string kMyCallId = "my-call-id";
const std::string kRemoteCallId = "remote-call-id";
const std::string kHoldTime = "hold-time";
const std::string kPpKey = "pp-key";
// Three IQ types below use this element name; their namespaces alone tell them apart.
const std::string kCallQuery = "query";

// A 0 from here may mean a missing child, an unreadable number or a 0 that was sent; callers
// cannot tell which.
int32_t LenientChild(const gloox::Tag& tag, const std::string& name) {
    return ReadLenientInt32(ChildText(tag, name)).value_or(0);
}

uint32_t UnsignedChild(const gloox::Tag& tag, const std::string& name) {
    return ReadUnsigned32(ChildText(tag, name)).value_or(0);
}

// Base64 text to bytes: up to the first character outside the alphabet.
std::string Bytes(const std::string& base64) {
    const std::vector<uint8_t> bytes = Base64Decode(base64);
    return std::string(bytes.begin(), bytes.end());
}

void AddChild(gloox::Tag* parent, const std::string& name, const std::string& text) {
    // The parent takes ownership in this gloox constructor, so the pointer is dropped here and
    // deleting the parent frees the child.
    new gloox::Tag(parent, name, text);
}

}  // namespace

// ---- CallRequest ----

std::string CallRequest::BuildFilter() { return Filter("message", "call-request", XMLNS_ZUMI_CALL_REQUEST_2); }

CallRequest::CallRequest(const gloox::Tag* tag) {
    if (!tag) return;
    sessionId_ = ChildText(*tag, kSessionId);
    sendTime_ = ChildText(*tag, kSendDateTime);
    requestId_ = LenientChild(*tag, kRequestId);
}

CallRequest::CallRequest(std::string sessionId, std::string sendTime, int32_t requestId)
    : sessionId_(std::move(sessionId)), sendTime_(std::move(sendTime)), requestId_(requestId) {}

// The caller owns the returned element and, through it, the children.
gloox::Tag* CallRequest::tag() const {
    gloox::Tag* t = NewElement("call-request", XMLNS_ZUMI_CALL_REQUEST_2);
    AddChild(t, kSessionId, sessionId_);
    AddChild(t, kSendDateTime, sendTime_);
    AddChild(t, kRequestId, std::to_string(requestId_));
    return t;
}

// ---- CallRequestEnd ----

std::string CallRequestEnd::BuildFilter() {
    return Filter("message", "call-request-end", XMLNS_ZUMI_CALL_REQUEST_2);
}

CallRequestEnd::CallRequestEnd(const gloox::Tag* tag) {
    if (!tag) return;
    sessionId_ = ChildText(*tag, kSessionId);
    sendTime_ = ChildText(*tag, kSendDateTime);
    endReason_ = LenientChild(*tag, kEndReason);
    // Without an exclude child the text is empty and so is the JID, which matches tag() leaving
    // the child out for an empty JID.
    exclude_ = gloox::JID(ChildText(*tag, kExclude));
}

CallRequestEnd::CallRequestEnd(std::string sessionId, std::string sendTime, int32_t endReason, gloox::JID exclude)
    : sessionId_(std::move(sessionId)), sendTime_(std::move(sendTime)), endReason_(endReason),
      exclude_(std::move(exclude)) {}

gloox::Tag* CallRequestEnd::tag() const {
    gloox::Tag* t = NewElement("call-request-end", XMLNS_ZUMI_CALL_REQUEST_2);
    AddChild(t, kSessionId, sessionId_);
    AddChild(t, kSendDateTime, sendTime_);
    AddChild(t, kEndReason, std::to_string(endReason_));
    if (!exclude_.full().empty()) AddChild(t, kExclude, exclude_.full());
    return t;
}

// ---- CallResponse ----

std::string CallResponse::BuildFilter() { return Filter("iq", kCallQuery, XMLNS_ZUMI_CALL_RESPONSE); }

CallResponse::CallResponse(const gloox::Tag* tag) {
    if (!tag) return;
    // Only the exact text "true" rejects: a missing child or "1" counts as no rejection.
    reject_ = ChildText(*tag, kReject) == "true";
    sessionId_ = ChildText(*tag, kSessionId);
    requestId_ = LenientChild(*tag, kRequestId);
}

CallResponse::CallResponse(bool reject, std::string sessionId, int32_t requestId)
    : reject_(reject), sessionId_(std::move(sessionId)), requestId_(requestId) {}

gloox::Tag* CallResponse::tag() const {
    gloox::Tag* t = NewElement(kCallQuery, XMLNS_ZUMI_CALL_RESPONSE);
    AddChild(t, kSessionId, sessionId_);
    AddChild(t, kRequestId, std::to_string(requestId_));
    // Written only for a rejection, since the reader takes a missing child as false.
    if (reject_) AddChild(t, kReject, "true");
    return t;
}

// ---- CallRequestLegacy ----

std::string CallRequestLegacy::BuildFilter() { return Filter("iq", kCallQuery, XMLNS_ZUMI_CALL_REQUEST); }

// address_ and peer_ are not part of the XML: the value constructor takes them, and this one
// leaves them at their initial values.
CallRequestLegacy::CallRequestLegacy(const gloox::Tag* tag) {
    if (!tag) return;
    pubName_ = Bytes(ChildText(*tag, kPubName));
    myCallId_ = UnsignedChild(*tag, kMyCallId);
    remoteCallId_ = UnsignedChild(*tag, kRemoteCallId);
    holdTime_ = UnsignedChild(*tag, kHoldTime);
    ppKey_ = Bytes(ChildText(*tag, kPpKey));
}

CallRequestLegacy::CallRequestLegacy(std::string pubName, uint32_t myCallId, uint32_t remoteCallId,
                                     uint32_t holdTime, std::string ppKey, ZumiUdpAddressSet address,
                                     ZumiLegacyPeerRecord peer)
    : pubName_(std::move(pubName)), myCallId_(myCallId), remoteCallId_(remoteCallId), holdTime_(holdTime),
      ppKey_(std::move(ppKey)), address_(address), peer_(std::move(peer)) {}

gloox::Tag* CallRequestLegacy::tag() const {
    gloox::Tag* t = NewElement(kCallQuery, XMLNS_ZUMI_CALL_REQUEST);
    // pubName_ and ppKey_ can hold raw bytes, which XML text cannot carry in general, so both
    // travel as Base64; the numbers go as unsigned decimals.
    AddChild(t, kPubName, Base64Encode(pubName_));
    AddChild(t, kMyCallId, std::to_string(myCallId_));
    AddChild(t, kRemoteCallId, std::to_string(remoteCallId_));
    AddChild(t, kHoldTime, std::to_string(holdTime_));
    AddChild(t, kPpKey, Base64Encode(ppKey_));
    return t;
}

// ---- CallReject ----

std::string CallReject::BuildFilter() { return Filter("iq", kCallQuery, XMLNS_ZUMI_CALL_REJECT); }

CallReject::CallReject(const gloox::Tag* tag) {
    if (!tag) return;
    // The fields keep the sender's view: what the sender set as myCallId_ arrives as myCallId_,
    // with no swap for the receiver.
    myCallId_ = UnsignedChild(*tag, kMyCallId);
    remoteCallId_ = UnsignedChild(*tag, kRemoteCallId);
}

CallReject::CallReject(uint32_t myCallId, uint32_t remoteCallId) : myCallId_(myCallId), remoteCallId_(remoteCallId) {}

gloox::Tag* CallReject::tag() const {
    gloox::Tag* t = NewElement(kCallQuery, XMLNS_ZUMI_CALL_REJECT);
    AddChild(t, kMyCallId, std::to_string(myCallId_));
    AddChild(t, kRemoteCallId, std::to_string(remoteCallId_));
    return t;
}

}  // namespace XMPP
