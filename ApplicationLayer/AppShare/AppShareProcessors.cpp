/*
 * Turns messages from peers into calls on the network model of one shared feed. Both routes parse,
 * build a feed id from the owner and index that the message names, and ask the manager for a model
 * by feed and sender; a null answer drops the message. Cursor positions need no model and go to a
 * single display callback shared by the whole process.
 */
#include "ApplicationLayer/AppShare/AppShareProcessors.h"

#include <mutex>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace zmt::appshare {

namespace {
// The lock and the callback are function-local statics, built on first use, so a caller running
// during static initialisation finds them ready.
std::mutex& CursorDisplayLock() {
    static std::mutex m;
    return m;
}
RemoteCursorDisplay& CursorDisplay() {
    static RemoteCursorDisplay d;
    return d;
}
}  // namespace

void SetRemoteCursorDisplay(RemoteCursorDisplay display) {
    std::lock_guard g(CursorDisplayLock());
    CursorDisplay() = std::move(display);
}

// The callback is copied under the lock and called outside it, so it may itself call
// SetRemoteCursorDisplay without deadlock. In return, a display that was just replaced can still
// receive a call already under way.
void ShowRemoteCursor(const UID& sharer, const AppSharePack::CursorEntry& entry) {
    RemoteCursorDisplay d;
    {
        std::lock_guard g(CursorDisplayLock());
        d = CursorDisplay();
    }
    if (d) d(sharer, entry);
}

AppShareNetProcessor::AppShareNetProcessor(CAppShareManager& manager, bool registered)
    : ZumiNetProcessor(true), manager_(manager), registered_(registered) {
    // From here on registered_ means that the slot was really obtained, which the destructor
    // relies on.
    if (registered_) registered_ = ZumiNetworkManager::SetChannelProcessor(kZumiChannelAppShare, this);
}

AppShareNetProcessor::~AppShareNetProcessor() {
    if (registered_) ZumiNetworkManager::RemoveProcessorIf(kZumiChannelAppShare, this);
    Stop();
}

// An exception costs only the message that raised it: it is reported and the caller carries on.
// Packs are handled in place, so the result is null on every path.
ZumiNetInstrReader* AppShareNetProcessor::Process(ZumiMessage* message) {
    if (!message) return nullptr;
    try {
        p_Process(message);
    } catch (const std::exception& e) {
        ReportNotFatalException("AppShareNetProcessor::Process", e);
    }
    return nullptr;
}

void AppShareNetProcessor::p_Process(ZumiMessage* message) {
    const UID sender = UID::FromId(message->GetSenderUID());
    const auto command = message->GetCommandAndOpcode();
    if (!command) return;
    const uint16_t opcode = command->second;
    switch (opcode) {
    // Accepted without action, and kept apart from the default case so that it is not logged as
    // unknown.
    case 2: return;
    case AppSharePackData::CursorPosOpcode: {
        AppSharePack::CursorPos pack;
        ZumiPackData::ReadFrom(pack, *message);
        if (sender.IsNull()) return;
        for (const auto& entry : pack.entries) ShowRemoteCursor(sender, entry);
        return;
    }
    case AppSharePackData::RemoteDataOpcode: {
        AppSharePack::RemoteData pack;
        // A batch that did not read whole is still handed over, with the flag telling the model
        // so; an acknowledgement in that condition is dropped below.
        const bool whole = ZumiPackData::ReadFrom(pack, *message);
        const U_Feed_ID_type feed{UID::FromInsignia32(pack.batch.ownerInsignia), pack.batch.feedIndex};
        if (auto model = manager_.ModelForPeer(feed, sender))
            model->Network().ProcessRemoteData(pack.batch, sender, whole);
        return;
    }
    case AppSharePackData::RemoteDataAckOpcode: {
        AppSharePack::RemoteDataAck pack;
        if (!ZumiPackData::ReadFrom(pack, *message)) return;
        const U_Feed_ID_type feed{UID::FromInsignia32(pack.ownerInsignia), pack.feedIndex};
        if (auto model = manager_.ModelForPeer(feed, sender)) model->Network().AcknowledgeData(pack.messageId, sender);
        return;
    }
    default: zumiLog((ZumiFormat("AppShareNetProcessor gets unknown opcode of %d") % opcode).str(), 1);
    }
}

namespace remotecontrol {

int CRemoteControlMessageProcessor::Process(const ZumiNetUID& sender,
                                            const std::shared_ptr<ZumiProtobufMessage>& envelope) {
    if (envelope) ProcessBytes(UID::FromId(sender), envelope->data());
    return 0;
}

void CRemoteControlMessageProcessor::ProcessBytes(const UID& sender, const std::string& bytes) {
    proto::RemoteControlMessage message;
    if (!message.ParseFromString(bytes)) return;
    // The shared pointer keeps the manager alive until the call into the model has returned.
    auto manager = manager_.lock();
    if (!manager) return;
    const UID owner = UID::FromId(message.feed_owner());
    if (owner.IsNull()) {
        zumiLog((ZumiFormat("Remote control message drop unknown insignia %1%") % message.feed_owner()).str(), 2);
        return;
    }
    // The cast below keeps eight bits: without this check feed 256 would become 0 and reach
    // another feed's model.
    if (message.feed_id() > 255) return;
    const U_Feed_ID_type feed{owner, uint8_t(message.feed_id())};
    if (auto model = manager->ModelForPeer(feed, sender)) model->Network().ProcessProtobufMessage(message, sender);
}

}  // namespace remotecontrol
}  // namespace zmt::appshare
