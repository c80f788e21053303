/*
 * Unwraps the protobuf envelope from a legacy pack and passes its bytes to the manager with a null
 * transport, so the sender's id is all that tells where it came from. The manager creates this
 * processor and registers it on the channel; the destructor takes that registration back.
 */
#include "ApplicationLayer/Network/ProtobufNetProcessor.h"

#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ProtobufPackData.h"
#include "Network/ZumiPackFormat.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ProtobufNetProcessor::ProtobufNetProcessor(ZumiNetworkManager* manager)
    : ZumiNetProcessor(true), manager_(manager) {}

ProtobufNetProcessor::~ProtobufNetProcessor() {
    // RemoveProcessor needs the channel lock exclusively, so it waits for a Dispatch that is still
    // inside Enqueue under the shared lock.
    if (manager_) manager_->RemoveProcessor(kZumiChannelProtobuf);
    Stop();
}

ZumiNetInstrReader* ProtobufNetProcessor::Process(ZumiMessage* message) {
    try {
        const auto command = message->GetCommandAndOpcode();
        if (!command) return nullptr;
        if (command->second != ProtobufPackData::OpEnvelope) {
            zumiLog((ZumiFormat("ProtobufNetProcessor gets unknown opcode of %d") % int(command->second)).str(), 1);
            return nullptr;
        }
        ProtobufPackData pack;
        ZumiPackData::ReadFrom(pack, *message);
        // An empty envelope goes on too: it parses as type 0, which nobody registers.
        manager_->OnRecvProtobufMessage(nullptr, message->GetSenderUID(),
                                        reinterpret_cast<const uint8_t*>(pack.data.data()), int(pack.data.size()));
    } catch (const std::exception& e) {
        // A pack that cannot be read ends here: it is reported, and the caller gets null as after
        // a good one.
        ReportNotFatalException("ProtobufNetProcessor::Process", e);
    }
    return nullptr;
}
