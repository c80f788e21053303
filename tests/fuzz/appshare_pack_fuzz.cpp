// Received app-share packs (channel 43): remote-control batches, their acknowledgements and the
// sharer's cursor, read from any bytes as a peer would send them. Whatever reads must write
// bytes that read back to the same bytes again, and its events must survive the protobuf form.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/UID/UID.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"

namespace {

// Peers this process knows, so that a controller's insignia can name one of them.
void RegisterPeersOnce() {
    static const bool done = [] {
        UID("alice", "zumi.com", "desk");
        UID("bob", "zumi.com", "desk");
        UID("carol", "zumi.com", "laptop");
        return true;
    }();
    (void)done;
}

std::vector<uint8_t> WireOf(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    return *buffer->ToBytes();
}

// Read, written again, must read and write to the very same bytes: nothing is lost or added
// past the first reading (which may drop what it cannot name).
template <class Pack>
void Stable(Pack& first) {
    const std::vector<uint8_t> bytes = WireOf(first);
    auto message = ZumiMessage::FromPackBytes(nullptr, 1, bytes.data(), bytes.size());
    if (!message) std::abort();
    Pack second;
    if (!ZumiPackData::ReadFrom(second, *message)) std::abort();
    if (WireOf(second) != bytes) std::abort();
}

void Protobuf(const std::vector<zmt::appshare::remote::Event>& events) {
    for (const auto& message : zmt::appshare::remote::ToProtobuf(events)) {
        const std::string bytes = message.SerializeAsString();
        zmt::appshare::remotecontrol::proto::RemoteControlMessage parsed;
        if (!parsed.ParseFromString(bytes)) std::abort();
        zmt::appshare::remote::Event back;
        zmt::appshare::remote::FromProtobuf(parsed, back);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisterPeersOnce();
    // As received, and with the channel-43 trailer of each opcode put behind the bytes.
    std::vector<std::vector<uint8_t>> inputs{std::vector<uint8_t>(data, data + size)};
    for (uint8_t opcode : {uint8_t(AppSharePackData::CursorPosOpcode), uint8_t(AppSharePackData::RemoteDataOpcode),
                           uint8_t(AppSharePackData::RemoteDataAckOpcode)}) {
        std::vector<uint8_t> pack(data, data + size);
        pack.insert(pack.end(), {kZumiChannelAppShare, opcode, 0});
        inputs.push_back(std::move(pack));
    }
    for (const auto& bytes : inputs) {
        auto message = ZumiMessage::FromPackBytes(nullptr, 1, bytes.data(), bytes.size());
        if (!message) continue;
        AppSharePack::RemoteData remote;
        if (ZumiPackData::ReadFrom(remote, *message)) {
            if (remote.batch.events.size() > 255) std::abort();
            Stable(remote);
            Protobuf(remote.batch.events);
        } else if (!remote.batch.events.empty()) {
            std::abort();  // a broken batch delivers none of its events
        }
        AppSharePack::RemoteDataAck ack;
        if (ZumiPackData::ReadFrom(ack, *message)) Stable(ack);
        AppSharePack::CursorPos cursor;
        if (ZumiPackData::ReadFrom(cursor, *message)) {
            Stable(cursor);
        } else if (!cursor.entries.empty()) {
            std::abort();
        }
    }
    return 0;
}
