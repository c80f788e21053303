#pragma once
// Fakes shared by the network and network manager tests: a channel processor that keeps
// what it receives, a protobuf processor that counts, a blob pack of any channel and opcode.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/ZumiNetProcessor.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiProtoBufTransport.h"
#include "support/WaitUntil.h"

namespace net_test {

// Waits for work done on other threads; the bound only keeps a broken build from hanging.
// Some of that work is a connection's own delayed task (the next transport tried two seconds
// on), which a loaded machine running sanitizer builds can hold up for seconds more.
template <class Pred>
bool WaitFor(Pred pred) {
    return zumi_test::WaitUntil(pred, std::chrono::seconds(30), std::chrono::milliseconds(1));
}

class BlobPack : public ZumiPackData {
public:
    explicit BlobPack(uint8_t channel, uint16_t opcode = 7) : channel_(channel), opcode_(opcode) {}
    uint16_t Opcode() override { return opcode_; }
    uint8_t Channel() override { return channel_; }
    void Read(ZumiPackReader&) override {}
    void Write(const ZumiPackWriter& writer) override { writer->WriteBlob(blob.data(), blob.size()); }
    std::vector<uint8_t> blob;

private:
    uint8_t channel_;
    uint16_t opcode_;
};

// Keeps the payload bytes of every message it processes.
class CollectingProcessor : public ZumiNetProcessor {
public:
    CollectingProcessor() : ZumiNetProcessor(true) {}
    ~CollectingProcessor() override { Stop(); }
    ZumiNetInstrReader* Process(ZumiMessage* message) override {
        std::vector<uint8_t> bytes;
        const size_t chunks = std::max<size_t>(message->ChainLength(), 1);
        for (size_t i = 0; i < chunks; ++i)
            if (auto span = message->ChunkPayloadSpan(i)) bytes.insert(bytes.end(), span->begin(), span->end());
        std::lock_guard lock(mutex);
        received.push_back(bytes);
        return nullptr;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
};

class CountingProtobuf : public ZumiProtobufProcessorInterface {
public:
    int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) override {
        std::lock_guard lock(mutex);
        senders.push_back(sender);
        data.push_back(envelope->data());
        return 0;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return senders.size();
    }
    std::mutex mutex;
    std::vector<ZumiNetUID> senders;
    std::vector<std::string> data;
};

}  // namespace net_test
