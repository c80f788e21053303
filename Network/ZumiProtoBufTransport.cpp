/*
 * Wraps a typed protobuf message in an envelope, turns envelopes to and from bytes, and picks the
 * way out for each send. A direct send to a single recipient tries that peer's own connection
 * first. Whatever that does not deliver goes through the conference bridge, with a further copy on
 * the connection of each recipient whose endpoint is inactive.
 */
#include "Network/ZumiProtoBufTransport.h"

#include <limits>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"

std::string ZumiSerializeProtobufEnvelope(int type, const google::protobuf::MessageLite& message) {
    ZumiProtobufMessage envelope;
    envelope.set_type(uint32_t(type));
    envelope.set_data(message.SerializeAsString());
    return envelope.SerializeAsString();
}

std::shared_ptr<ZumiProtobufMessage> ZumiParseProtobufEnvelope(const uint8_t* bytes, size_t count) {
    // ParseFromArray takes an int size, so a larger count would be mangled by the cast below.
    if (count > size_t(std::numeric_limits<int>::max())) return nullptr;
    auto envelope = std::make_shared<ZumiProtobufMessage>();
    if (!envelope->ParseFromArray(bytes, int(count))) return nullptr;
    return envelope;
}

void CZumiProtoBufTransport::SendMessage(int type, const google::protobuf::MessageLite& message,
                                         const std::vector<ZumiNetUID>& recipients, bool direct) {
    const std::string bytes = ZumiSerializeProtobufEnvelope(type, message);
    if (bytes.empty()) return;
    if (!routes_) {
        zumiLog("CZumiProtoBufTransport::SendMessage - no network routes, message not sent", 1);
        return;
    }
    // A false from SendIfConnected means nothing was sent, so control falls through to the bridge
    // instead of losing the message.
    if (direct && recipients.size() == 1 &&
        !routes_->GetUserResource(recipients[0]).starts_with(kZumiBridgeOnlyResourcePrefix) &&
        routes_->SendIfConnected(recipients[0], bytes, kZumiProtobufSendDescriptor))
        return;

    const auto conference = routes_->GetConference();
    if (!conference) {
        zumiLog("CZumiProtoBufTransport::SendMessage - no connection and no open bridge channel, message of type " +
                    std::to_string(type) + " not sent",
                2);
        return;
    }
    // The endpoint message carries text, hence Base64 here, while direct sends pass the raw
    // envelope bytes.
    conference->SendEndpointMessage(Base64Encode(bytes), recipients, kZumiProtobufPayloadType);
    // Peers whose bridge endpoint is not active also get it directly when they can.
    for (const ZumiNetUID uid : recipients) {
        if (conference->IsUserEndpointActive(uid)) continue;
        routes_->SendIfConnected(uid, bytes, kZumiProtobufSendDescriptor);
    }
}

bool CZumiProtoBufTransport::HasRoute(ZumiNetUID uid) {
    return routes_ && (routes_->GetConference() != nullptr || routes_->IsConnected(uid));
}
