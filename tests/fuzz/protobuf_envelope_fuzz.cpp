// Envelope bytes as any of the three roads deliver them, and as the legacy pack payload.
#include <cstdint>
#include <cstdlib>

#include "Network/ProtobufPackData.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"

namespace {

// An app-share message that parses writes bytes that parse to the same message.
template <class Message>
void RoundTrip(const std::string& data) {
    Message m;
    if (!m.ParseFromString(data)) return;
    const std::string bytes = m.SerializeAsString();
    Message again;
    if (!again.ParseFromString(bytes) || again.SerializeAsString() != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto envelope = ZumiParseProtobufEnvelope(data, size)) {
        // What parses must serialise and parse back to the same envelope.
        const std::string bytes = envelope->SerializeAsString();
        const auto again = ZumiParseProtobufEnvelope(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!again || again->type() != envelope->type() || again->data() != envelope->data()) std::abort();
        // Annotation operations (type 1) and remote-control messages (type 2).
        if (envelope->type() == 1) RoundTrip<zmt::appshare::annotation::proto::ItemOperationWrapper>(envelope->data());
        if (envelope->type() == 2) RoundTrip<zmt::appshare::remotecontrol::proto::RemoteControlMessage>(envelope->data());
    }
    // The same bytes behind a 4-byte length that may lie, as a received channel-61 pack.
    if (size >= 4) {
        std::vector<uint8_t> pack(data, data + size);
        pack.insert(pack.end(), {61, 1, 0});
        if (const auto message = ZumiMessage::FromPackBytes(nullptr, 1, pack.data(), pack.size())) {
            ProtobufPackData read;
            if (ZumiPackData::ReadFrom(read, *message))
                ZumiParseProtobufEnvelope(reinterpret_cast<const uint8_t*>(read.data.data()), read.data.size());
        }
    }
    return 0;
}
