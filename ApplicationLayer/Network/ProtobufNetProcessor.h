#pragma once
// Channel 61 of legacy connections: each pack carries one protobuf envelope, handed to the
// network manager as if it had arrived on a current connection.
#include "Network/ZumiNetProcessor.h"

class ZumiNetworkManager;

class ProtobufNetProcessor : public ZumiNetProcessor {
public:
    explicit ProtobufNetProcessor(ZumiNetworkManager* manager);
    // Leaves the channel before stopping, so Dispatch never reaches a processor being destroyed.
    ~ProtobufNetProcessor() override;

    ZumiNetInstrReader* Process(ZumiMessage* message) override;

private:
    ZumiNetworkManager* manager_;
};
