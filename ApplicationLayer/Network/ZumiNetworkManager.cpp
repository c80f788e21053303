#include "ApplicationLayer/Network/ZumiNetworkManager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>
#include <mutex>

#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Mesh/ZumiMeshInterface.h"
#include "ApplicationLayer/Network/ProtobufNetProcessor.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiPackFormat.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
std::atomic<ZumiNetworkManager*> gManager{nullptr};
}  // namespace

ZumiNetworkManager::ZumiNetworkManager(ZumiNetworkSettings settings) {
    if (settings.demoContact == 0) settings.demoContact = UID::EchoDemo().id();
    network_ = std::make_unique<ZumiNetwork>(std::move(settings));
    network_->SetProtobufCallback([this](ZumiTransportInterface* t, ZumiNetUID sender, const uint8_t* bytes,
                                         int length) { OnRecvProtobufMessage(t, sender, bytes, length); });
    ZumiMessage::SetReceiver(this);
    gManager = this;
    network_->StartProcessing();
    network_->StartRateTimer();
    network_->StartStatsTimer();
    protobufNetProcessor_ = std::make_unique<ProtobufNetProcessor>(this);
    SetProcessor(kZumiChannelProtobuf, protobufNetProcessor_.get());
}

ZumiNetworkManager::~ZumiNetworkManager() { Shutdown(); }

ZumiNetworkManager* ZumiNetworkManager::Instance() { return gManager.load(); }

void ZumiNetworkManager::Shutdown() {
    if (!network_) return;
    protobufNetProcessor_.reset();
    protobufQueue_->stop();
    network_->EndProcessing();
    network_.reset();
    ZumiNetworkManager* self = this;
    gManager.compare_exchange_strong(self, nullptr);
    ZumiMessage::SetReceiver(nullptr);
    contexts_.TakeAll();
}

std::shared_ptr<ZumiConnectionContextImpl> ZumiNetworkManager::GetOrCreateUserContext(const UID& uid) {
    auto* manager = Instance();
    if (!manager) return nullptr;
    return manager->contexts_.GetOrCreate(uid.id(), uid.id(), uid.user_with_resource());
}

ZumiConnectionInterface* ZumiNetworkManager::GetUserConnection(const UID& uid) {
    auto* manager = Instance();
    if (!manager) return nullptr;
    auto context = manager->contexts_.Find(uid.id());
    return context ? manager->network_->FindConnection(context) : nullptr;
}

int ZumiNetworkManager::SendToUser(const UID& uid, const std::shared_ptr<PackBuffer>& pack) {
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetUserConnection(uid));
    if (!connection) return -1;
    return connection->SendPack(nullptr, pack);
}

void ZumiNetworkManager::DisconnectUser(const UID& uid) {
    auto* manager = Instance();
    if (!manager) return;
    if (auto context = manager->contexts_.Find(uid.id())) manager->network_->RemoveConnection(context);
}

void ZumiNetworkManager::AddUserConnectionObserver(const UID& uid,
                                                   const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    auto* manager = Instance();
    if (!manager) return;
    manager->network_->AddConnectionObserver(GetOrCreateUserContext(uid), observer);
}

void ZumiNetworkManager::RemoveUserConnectionObserver(const UID& uid,
                                                      const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    auto* manager = Instance();
    if (!manager) return;
    if (auto context = manager->contexts_.Find(uid.id())) manager->network_->RemoveConnectionObserver(context, observer);
}

std::shared_ptr<ConnectContextInterface> ZumiNetworkManager::ConnectLocalUser(const UID& uid) {
    auto* manager = Instance();
    if (!manager) return nullptr;
    ZumiNetSetOwnUID(uid.id());
    auto context = GetOrCreateUserContext(uid);
    manager->network_->AcquireClientConnection(context);
    return context;
}

void ZumiNetworkManager::RemoveProtobufProcessor(int type) {
    auto* manager = Instance();
    if (!manager) return;
    std::unique_lock lock(manager->protobufMutex_);
    manager->protobufProcessors_.erase(type);
}

void ZumiNetworkManager::SetProtobufProcessor(int type, ZumiProtobufProcessorInterface* processor) {
    std::unique_lock lock(protobufMutex_);
    protobufProcessors_[type] = processor;
}

void ZumiNetworkManager::SetProcessor(uint8_t channel, ZumiNetProcessor* processor) {
    ZUMI_ASSERT(processor);
    std::unique_lock lock(channelMutex_);
    channelProcessors_[channel] = processor;
}

void ZumiNetworkManager::RemoveProcessor(uint8_t channel) {
    std::unique_lock lock(channelMutex_);
    channelProcessors_.erase(channel);
}

void ZumiNetworkManager::OnRecvMessage(ZumiNetInstr* instruction) {
    if (!instruction) return;
    if (instruction->IsMessage()) {
        Dispatch(static_cast<ZumiMessage*>(instruction));
        return;
    }
    zumiLog((ZumiFormat("Cannot read message: %d") % instruction->Kind()).str(), 1);
    delete instruction;
}

void ZumiNetworkManager::Dispatch(ZumiMessage* message) {
    std::unique_ptr<ZumiMessage> owned(message);
    // Channel 126 wraps a pack whose own channel is its payload's third byte.
    const auto route = message->GetRouteChannel();
    if (!route) return;
    const uint8_t c = *route;
    if ((c & 0x7F) == 109) {
        if (auto mesh = ZumiMeshInterface::Get()) {
            mesh->Process(owned.release());
            return;
        }
        zumiLog("ZumiNetworkManager::Dispatch: call control not in this build", 1);
        return;
    }
    // Network control (127) and its acknowledged form (255) belong to the connections.
    if ((c & 0x7F) == 127) return;
    std::shared_lock lock(channelMutex_);
    auto it = channelProcessors_.find(c);
    if (it == channelProcessors_.end()) {
        zumiLog("ZumiNetworkManager::Dispatch iter == channelProcessors.end()", 0);
        return;
    }
    ZUMI_ASSERT(it->second);
    if (it->second) it->second->Enqueue(owned.release());
}

void ZumiNetworkManager::OnRecvProtobufMessage(ZumiTransportInterface* transport, ZumiNetUID sender,
                                               const uint8_t* bytes, int length) {
    auto envelope = ZumiParseProtobufEnvelope(bytes, size_t(std::max(length, 0)));
    if (!envelope || !network_) return;
    // Not the processing queue: its loop holds that queue for the whole session.
    zmt::dispatch::mouth(*protobufQueue_, "ZumiNetworkManager::OnRecvProtobufMessage")
        .submit([this, envelope, sender] {
            // Processing under the shared lock: a processor that has left is never called.
            std::shared_lock lock(protobufMutex_);
            auto it = protobufProcessors_.find(int(envelope->type()));
            if (it != protobufProcessors_.end() && it->second) it->second->Process(sender, envelope);
        });
}

void ZumiNetworkManager::LostNetwork() {
    if (auto mesh = ZumiMeshInterface::Get())
        mesh->LostNetworkAccess();
    else
        zumiLog("ZumiNetworkManager::LostNetwork: call mesh not in this build", 1);
    for (auto& context : contexts_.ReadAll()) {
        if (context->GetUID() == ZumiNetOwnUID()) continue;
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network_->FindConnection(context));
        if (connection) connection->Disconnect(true);
    }
}

void ZumiNetworkManager::GetTotalRates(int& send, int& receive) {
    send = network_->GetTotalSendRate() * 8;
    receive = network_->GetTotalReceiveRate() * 8;
}

int ZumiNetworkManager::GetUserConnectionStatus(const UID& uid) {
    auto* manager = Instance();
    if (!manager || !manager->contexts_.Find(uid.id())) return 0;
    auto mesh = ZumiMeshInterface::Get();
    if (!mesh) {
        zumiLog("ZumiNetworkManager::GetUserConnectionStatus: call mesh not in this build", 1);
        return 0;
    }
    const auto state = mesh->GetUserCallState(uid);
    if (!state || *state == CALL_STATE_ENDED) return 0;
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetUserConnection(uid));
    return connection ? int(connection->GetStatus()) : 0;
}

void ZumiNetworkManager::SplitRecipientsByProtobuf(const std::vector<UID>& recipients, ZumiUIDSet& protobuf,
                                                   ZumiUIDSet& legacy) {
    auto equipment = ZumiUserEquipmentInterface::Get();
    if (!equipment) {
        zumiLog("ZumiNetworkManager::SplitRecipientsByProtobuf: meetings not in this build", 1);
        return;
    }
    for (const auto& uid : recipients)
        (equipment->GetUserCapabilities(uid) & kZumiCapabilityProtobuf ? protobuf : legacy).insert(uid);
}

