#pragma once
// Sends the client's own protobuf messages to peers inside the envelope, directly on a
// peer's connection or through the conference bridge.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/ZumiNetUID.h"
#include "Network/ZumiNetworkDataFormat.h"
#include "Network/proto/ZumiProtobufMessage.pb.h"

namespace google::protobuf {
class MessageLite;
}

// Envelope type numbers; 3 is never assigned.
enum ZumiProtobufType : uint32_t {
    kZumiProtobufAnnotation = 1,
    kZumiProtobufRemoteControl = 2,
    kZumiProtobufCameraPTZ = 4,
    kZumiProtobufMedia = 5,
};

// Every direct send of an envelope: reliable (bit 0) with bit 1, class 4, protobuf data.
constexpr ZumiSendDescriptor kZumiProtobufSendDescriptor{3, 4, kZumiDataFormatProtobuf};
// Bridge payload type of envelopes sent as endpoint messages.
constexpr const char* kZumiProtobufPayloadType = "zumi_protobuf";
// Resource prefix of meeting participants that exist only on the bridge.
constexpr const char* kZumiBridgeOnlyResourcePrefix = "zumimeet-";

class ZumiProtoBufTransportInterface {
public:
    virtual ~ZumiProtoBufTransportInterface() = default;
    virtual void SendMessage(int type, const google::protobuf::MessageLite& message,
                             const std::vector<ZumiNetUID>& recipients, bool direct) = 0;
    // Whether a message to the user has a way out now: his connection, or a conference whose
    // bridge channel is open. A message sent without one is lost.
    virtual bool HasRoute(ZumiNetUID /*uid*/) { return true; }
};

// Handles one received envelope of the type it is registered for.
class ZumiProtobufProcessorInterface {
public:
    virtual ~ZumiProtobufProcessorInterface() = default;
    virtual int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) = 0;
};

// The conference bridge as the transport uses it.
class ZumiProtoBufConference {
public:
    virtual ~ZumiProtoBufConference() = default;
    virtual bool IsUserEndpointActive(ZumiNetUID uid) = 0;
    virtual void SendEndpointMessage(const std::string& text, const std::vector<ZumiNetUID>& recipients,
                                     const std::string& payloadType) = 0;
};

// What the transport needs of the network manager and the conference service.
class ZumiProtoBufRoutes {
public:
    virtual ~ZumiProtoBufRoutes() = default;
    // The resource of the user's XMPP address; empty when unknown.
    virtual std::string GetUserResource(ZumiNetUID uid) = 0;
    // Sends on the user's connection when there is one and it reports connected; false
    // (nothing sent) otherwise. The connection is released either way.
    virtual bool SendIfConnected(ZumiNetUID uid, const std::string& bytes, const ZumiSendDescriptor& descriptor) = 0;
    // Whether the user's connection exists and reports connected.
    virtual bool IsConnected(ZumiNetUID /*uid*/) { return false; }
    // The running conference; none outside one.
    virtual std::shared_ptr<ZumiProtoBufConference> GetConference() = 0;
};

class CZumiProtoBufTransport : public ZumiProtoBufTransportInterface {
public:
    explicit CZumiProtoBufTransport(std::shared_ptr<ZumiProtoBufRoutes> routes) : routes_(std::move(routes)) {}
    void SendMessage(int type, const google::protobuf::MessageLite& message, const std::vector<ZumiNetUID>& recipients,
                     bool direct) override;
    bool HasRoute(ZumiNetUID uid) override;

private:
    std::shared_ptr<ZumiProtoBufRoutes> routes_;
};

// The envelope bytes of a message; empty for type 0 with an empty message.
std::string ZumiSerializeProtobufEnvelope(int type, const google::protobuf::MessageLite& message);
// A received envelope, or none when the bytes do not parse.
std::shared_ptr<ZumiProtobufMessage> ZumiParseProtobufEnvelope(const uint8_t* bytes, size_t count);
