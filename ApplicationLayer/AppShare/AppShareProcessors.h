#pragma once
// The receivers of what peers send about shares: the app-share packs of channel 43 and the
// remote-control envelopes (type 2). Each hands what it reads to the manager's models; what
// names no share feed of the meeting is dropped before any model is made for it.
#include <functional>
#include <memory>

#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "Network/ZumiNetProcessor.h"
#include "Network/ZumiProtoBufTransport.h"

namespace zmt::appshare {

class CAppShareManager;

// The app-share UI's display of a sharer's pointer; skipped while nobody set one.
using RemoteCursorDisplay = std::function<void(const UID& sharer, const AppSharePack::CursorEntry& entry)>;
void SetRemoteCursorDisplay(RemoteCursorDisplay display);
void ShowRemoteCursor(const UID& sharer, const AppSharePack::CursorEntry& entry);

class AppShareNetProcessor : public ZumiNetProcessor {
public:
    // The manager owns the processor; registered is whether it took the process's channel slot.
    AppShareNetProcessor(CAppShareManager& manager, bool registered);
    ~AppShareNetProcessor() override;
    ZumiNetInstrReader* Process(ZumiMessage* message) override;

private:
    void p_Process(ZumiMessage* message);
    CAppShareManager& manager_;
    bool registered_;
};

namespace remotecontrol {
class CRemoteControlMessageProcessor : public ZumiProtobufProcessorInterface {
public:
    explicit CRemoteControlMessageProcessor(std::weak_ptr<CAppShareManager> manager) : manager_(std::move(manager)) {}
    int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) override;
    void ProcessBytes(const UID& sender, const std::string& bytes);

private:
    std::weak_ptr<CAppShareManager> manager_;
};
}  // namespace remotecontrol

}  // namespace zmt::appshare
