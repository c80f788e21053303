// Received pack bytes, single chunks and chains of chunks through the message and the reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Network/ProtobufPackData.h"
#include "Network/ZumiLegacyDelivery.h"
#include "Network/ZumiPackNet.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiProtoBufTransport.h"
#include "fuzz_packs.h"

namespace {

void Exercise(const ZumiMessage& message) {
    char text[128];
    message.ToString(text, sizeof text);
    message.GetRouteChannel();
    ScriptedPack scripted;
    ZumiPackData::ReadFrom(scripted, message);
    ProtobufPackData envelope;
    if (ZumiPackData::ReadFrom(envelope, message))
        ZumiParseProtobufEnvelope(reinterpret_cast<const uint8_t*>(envelope.data.data()), envelope.data.size());
}

// Every control pack read from one message.
void ExerciseControl(const ZumiMessage& message) {
    Exercise(message);
    ZumiNetStatus status;
    ZumiNetKeepAlive keepAlive;
    ZumiNetNotify notify;
    ZumiNetRequestClose close;
    ZumiNetRequestTalk talk;
    ZumiNetVerifySSKey key;
    ZumiNetPeerStats stats;
    ZumiPackData* packs[] = {&status, &keepAlive, &notify, &close, &talk, &key, &stats};
    for (ZumiPackData* pack : packs) ZumiPackData::ReadFrom(*pack, message);
    uint64_t sum = 0;
    for (uint16_t i = 0; i < talk.length; ++i) sum += talk.name[i];  // touched, so ASan sees a bad pointer
    for (uint16_t i = 0; i < key.length; ++i) sum += key.name[i];
    if (stats.entries.size() > ZumiNetStatsUnits::kUnitCount) std::abort();
    (void)sum;
}

// A block as a legacy connection receives it: cut into chunks, de-duplicated and reassembled,
// with time running on so that purging meets every state; what it keeps stays bounded.
void ExerciseLegacy(const uint8_t* data, size_t size) {
    ZumiLegacyDelivery delivery;
    uint32_t now = 0;
    size_t offset = 0;
    while (offset < size) {
        size_t length = 0;
        if (ZumiLegacyDelivery::Cut(data + offset, size - offset, length) != ZumiLegacyDelivery::CutResult::kOk) break;
        if (length == 0 || length > size - offset) std::abort();
        auto chunk = ZumiMessage::FromBytes(data + offset, length);
        offset += length;
        if (!chunk) continue;
        const ZumiLegacyChunkInfo info = ZumiLegacyReadChunk(*chunk);
        now += 40000;
        std::unique_ptr<ZumiMessage> complete;
        if (info.chunked && info.reliable)
            complete = delivery.AcceptReliable(std::move(chunk), true, now);
        else if (info.Whole())
            complete = std::move(chunk);
        else
            complete = delivery.Reassemble(std::move(chunk), true, now);
        if (complete) ExerciseControl(*complete);
        delivery.Purge(now);
        if (delivery.PartialBytes() > ZumiLegacyDelivery::kMaxPartialBytes ||
            delivery.PartialCount() > ZumiLegacyDelivery::kMaxPartialMessages)
            std::abort();
    }
}

// What the writer puts out, the reader must give back.
void RoundTrip(const uint8_t* data, size_t size) {
    ProtobufPackData pack;
    pack.data.assign(reinterpret_cast<const char*>(data), size);
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    const auto bytes = buffer->ToBytes();
    const auto message = ZumiMessage::FromPackBytes(nullptr, 0, bytes->data(), bytes->size());
    ProtobufPackData back;
    if (!message || !ZumiPackData::ReadFrom(back, *message) || back.data != pack.data) std::abort();
    const auto command = message->GetCommandAndOpcode();
    if (!command || command->first != 61 || command->second != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto message = ZumiMessage::FromPackBytes(nullptr, 1, data, size)) Exercise(*message);
    if (auto message = ZumiMessage::FromBytes(data, size)) Exercise(*message);
    // The first byte picks how many equal pieces the rest is chained from.
    if (size > 1) {
        const size_t pieces = 1 + data[0] % 4;
        const size_t length = (size - 1) / pieces;
        std::unique_ptr<ZumiMessage> first;
        for (size_t i = 0; i < pieces && length > 0; ++i) {
            auto chunk = ZumiMessage::FromBytes(data + 1 + i * length, length);
            if (!chunk) break;
            if (first) first->Chain(std::move(chunk));
            else first = std::move(chunk);
        }
        if (first) Exercise(*first);
    }
    ExerciseLegacy(data, size);
    if (size < 60000) RoundTrip(data, size);
    return 0;
}
