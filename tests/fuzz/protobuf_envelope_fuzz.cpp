// Envelope bytes as any of the three roads deliver them, and as the legacy pack payload.
#include <cstdint>
#include <cstdlib>

#include "Network/ProtobufPackData.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiProtoBufTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto envelope = ZumiParseProtobufEnvelope(data, size)) {
        // What parses must serialise and parse back to the same envelope.
        const std::string bytes = envelope->SerializeAsString();
        const auto again = ZumiParseProtobufEnvelope(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!again || again->type() != envelope->type() || again->data() != envelope->data()) std::abort();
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
