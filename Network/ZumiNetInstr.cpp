#include "Network/ZumiNetInstr.h"

#include <atomic>
#include <cstdio>
#include <typeinfo>

#include "Network/ZumiPackFormat.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiNumericCast.h"

namespace {
std::atomic<ZumiNetInstrReader*> g_receiver{nullptr};
}

void ZumiNetInstr::ToString(char* buffer, size_t size) const {
    if (buffer && size > 0) std::snprintf(buffer, size, "%s", Describe().c_str());
}

std::string ZumiNetInstr::Describe() const {
    return zumi_numeric_cast_detail::DemangledName(typeid(*this)) + ":" + KindText();
}

std::string ZumiNetInstr::KindText() const { return std::to_string(kind_); }

ZumiMessage::~ZumiMessage() {
    if (transport_) transport_->Release();
}

std::unique_ptr<ZumiMessage> ZumiMessage::FromBytes(const uint8_t* bytes, size_t count) {
    if (count == 0 || !bytes) return nullptr;
    if (count > kZumiMessageMaxData) {
        zumiLog((ZumiFormat("Dropped network data of %u bytes: larger than a message") % count).str(), 0);
        return nullptr;
    }
    if (bytes[0] == kZumiChunkMarker && count < kZumiChunkHeaderSize) {
        zumiLog((ZumiFormat("Dropped network data of %u bytes: too short for its chunk header") % count).str(), 0);
        return nullptr;
    }
    auto message = std::make_unique<ZumiMessage>();
    message->data_.assign(bytes, bytes + count);
    return message;
}

std::unique_ptr<ZumiMessage> ZumiMessage::FromPackBytes(ZumiTransportInterface* transport, ZumiNetUID sender,
                                                        const uint8_t* bytes, size_t count) {
    if (count < kZumiPackTrailerSize || !bytes) {
        zumiLog((ZumiFormat("Dropped network data of %u bytes: too short for its trailer") % count).str(), 0);
        return nullptr;
    }
    // No writer makes a pack longer than its 16-bit total: more bytes are not a pack, and a
    // peer sending them would only make this side cut and queue them.
    if (count > kZumiPackMaxTotal - kZumiChunkHeaderSize) {
        zumiLog((ZumiFormat("Dropped network data of %u bytes: longer than any pack") % count).str(), 0);
        return nullptr;
    }
    std::unique_ptr<ZumiMessage> first;
    for (size_t offset = 0; offset < count; offset += kZumiReceivedPieceSize) {
        const size_t piece = std::min(kZumiReceivedPieceSize, count - offset);
        auto message = std::make_unique<ZumiMessage>();
        message->data_.resize(kZumiChunkHeaderSize + piece);
        uint8_t* header = message->data_.data();
        header[0] = kZumiChunkMarker;
        header[2] = 0xFB;
        header[3] = 0xFA;
        // Only bits 12..21 carry the length here; the rest of the header stays 0.
        ZumiStoreU32(header + kZumiChunkLengthWordOffset, uint32_t(piece + kZumiChunkHeaderSize) << 12);
        std::copy(bytes + offset, bytes + offset + piece, header + kZumiChunkHeaderSize);
        message->SetKind(kZumiMessageKindReceived);
        message->SetTransport(transport);
        message->sender_ = sender;
        if (first) first->Chain(std::move(message));
        else first = std::move(message);
    }
    return first;
}

ZumiNetInstrReader* ZumiMessage::GetReceiver() { return g_receiver.load(); }

void ZumiMessage::SetReceiver(ZumiNetInstrReader* receiver) { g_receiver.store(receiver); }

void ZumiMessage::ToString(char* buffer, size_t size) const {
    if (!buffer || size == 0) return;
    if (IsChunked()) {
        const auto command = GetCommandAndOpcode();
        std::snprintf(buffer, size, "Message: %u %u", command ? unsigned(command->first) : 0u,
                      command ? unsigned(command->second) : 0u);
        return;
    }
    // A datagram shorter than 12 bytes has no word at offset 8.
    const uint32_t word = data_.size() >= 12 ? ZumiLoadU32(data_.data() + 8) : 0;
    std::snprintf(buffer, size, "Message: 612 format (c = %u, o = %u, s = %u)",
                  data_.empty() ? 0u : unsigned(data_[0]), unsigned(word), unsigned(data_.size()));
}

const ZumiMessage* ZumiMessage::ChunkMessage(size_t index) const {
    if (index == 0) return this;
    if (index - 1 < rest_.size()) return rest_[index - 1].get();
    return nullptr;
}

void ZumiMessage::Chain(std::unique_ptr<ZumiMessage> next) {
    if (next) rest_.push_back(std::move(next));
}

const uint8_t* ZumiMessage::GetChunkPayload(size_t index) const {
    const ZumiMessage* chunk = ChunkMessage(index);
    if (!chunk || chunk->data_.size() < kZumiChunkHeaderSize) return nullptr;
    return chunk->data_.data() + kZumiChunkHeaderSize;
}

std::optional<std::span<const uint8_t>> ZumiMessage::ChunkPayloadSpan(size_t index) const {
    const ZumiMessage* chunk = ChunkMessage(index);
    if (!chunk || chunk->data_.size() < kZumiChunkHeaderSize || chunk->data_[0] != kZumiChunkMarker)
        return std::nullopt;
    const size_t length = ZumiChunkLengthField(chunk->data_.data());
    if (length < kZumiChunkHeaderSize || length > chunk->data_.size()) return std::nullopt;
    return std::span<const uint8_t>(chunk->data_.data() + kZumiChunkHeaderSize, length - kZumiChunkHeaderSize);
}

std::optional<std::pair<uint8_t, uint16_t>> ZumiMessage::GetCommandAndOpcode() const {
    if (decoded_) return command_;
    decoded_ = true;
    if (data_.empty()) return command_;
    if (!IsChunked()) {
        command_ = std::make_pair(data_[0], uint16_t(0));
        return command_;
    }
    // The receiver's cut may split the trailer, so gather its three bytes from the end backwards.
    uint8_t trailer[kZumiPackTrailerSize];
    size_t missing = kZumiPackTrailerSize;
    const size_t chunks = rest_.size() + 1;
    for (size_t i = chunks; i-- > 0 && missing > 0;) {
        const auto payload = ChunkPayloadSpan(i);
        if (!payload) {
            zumiLog("Dropped network message: corrupted chunk header", 0);
            return command_;
        }
        for (size_t j = payload->size(); j-- > 0 && missing > 0;) trailer[--missing] = (*payload)[j];
    }
    if (missing > 0) {
        zumiLog("Dropped network message: payload too short for its trailer", 0);
        return command_;
    }
    command_ = std::make_pair(trailer[0], uint16_t(trailer[1] | trailer[2] << 8));
    return command_;
}

std::optional<uint8_t> ZumiMessage::GetRouteChannel() const {
    const auto command = GetCommandAndOpcode();
    if (!command) return std::nullopt;
    if (command->first != kZumiChannelWrapped) return command->first;
    const auto payload = IsChunked() ? ChunkPayloadSpan(0) : std::optional<std::span<const uint8_t>>(data_);
    if (!payload || payload->size() < 3) {
        zumiLog("Dropped network message: wrapped pack too short for its inner channel", 0);
        return std::nullopt;
    }
    return (*payload)[2];
}

void ZumiMessage::SetTransport(ZumiTransportInterface* transport) {
    if (transport) transport->AddRef();
    if (transport_) transport_->Release();
    transport_ = transport;
}

std::shared_ptr<ConnectContextInterface> ZumiMessage::GetConnectionContext() const {
    return transport_ ? transport_->GetOwnerContext() : nullptr;
}

ZumiNetUID ZumiMessage::GetSenderUID() const {
    const auto context = GetConnectionContext();
    return context ? context->GetUID() : sender_;
}
