/*
 * Forwards drawing calls for one share feed to whatever model the manager holds for it at that
 * moment, and brings peers' drawing messages into the same path. A proxy keeps a weak reference to
 * the manager and the feed's id, so a drawing call locks the manager, looks the model up, and does
 * nothing or returns a neutral value when either is gone. Incoming bytes are parsed, mapped to a
 * feed, checked by the manager's AcceptsFromPeer and then committed through a fresh proxy.
 */
#include "ApplicationLayer/AppShare/AnnotationProxy.h"

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Tools/Debug/zumiAssert.h"

namespace zmt::appshare {

using namespace annotation;

// The returned pointer keeps the model alive for the length of one call, even if the manager drops
// it meanwhile. Storing it would defeat the lookup on each call.
std::shared_ptr<CAnnotationModel> CAnnotationModelProxy::Model() {
    auto manager = manager_.lock();
    return manager ? manager->FindAnnotationModel(feed_) : nullptr;
}

std::shared_ptr<CAnnotationLine> CAnnotationModelProxy::InsertLine(uint32_t color, bool bakedIn) {
    if (auto m = Model()) return m->InsertLine(color, bakedIn);
    // Nothing is stored or sent for a feed without a drawing.
    return std::make_shared<CAnnotationLine>(AnnotationItemId_t(UID::myself().jid() ? UID::myself().jid()->full() : "", 0, 0),
                                             AnnotationPoint{}, 0.0f);
}

std::shared_ptr<CAnnotationText> CAnnotationModelProxy::InsertText(const AnnotationPoint& position, uint32_t color,
                                                                   bool bakedIn) {
    if (auto m = Model()) return m->InsertText(position, color, bakedIn);
    return std::make_shared<CAnnotationText>(AnnotationItemId_t(UID::myself().jid() ? UID::myself().jid()->full() : "", 0, 0),
                                             AnnotationPoint{}, 0.0f);
}

void CAnnotationModelProxy::UpdateLine(const CAnnotationLine& line) {
    if (auto m = Model()) m->UpdateLine(line);
}
void CAnnotationModelProxy::UpdateText(const CAnnotationText& text) {
    if (auto m = Model()) m->UpdateText(text);
}
void CAnnotationModelProxy::ClearAllItems() {
    if (auto m = Model()) m->ClearAllItems();
}
float CAnnotationModelProxy::GetTopZOrder() {
    auto m = Model();
    return m ? m->GetTopZOrder() : 0.0f;
}
void CAnnotationModelProxy::SetBakeIn(bool bakeIn) {
    if (auto m = Model()) m->SetBakeIn(bakeIn);
}
void CAnnotationModelProxy::DeleteItem(const AnnotationItemId_t& id) {
    if (auto m = Model()) m->DeleteItem(id);
}
std::vector<std::shared_ptr<CAnnotationItem>> CAnnotationModelProxy::GetItems() {
    auto m = Model();
    return m ? m->GetItems() : std::vector<std::shared_ptr<CAnnotationItem>>();
}
void CAnnotationModelProxy::CommitOperation(const UID& sender, const proto::ItemOperationWrapper& wrapper) {
    if (auto m = Model()) m->CommitOperation(sender, wrapper);
}
// The manager adds viewers and asks for the list on the model itself; through a proxy it is a fault.
void CAnnotationModelProxy::AddViewer(const UID&) {
    ZumiAssertHandler("0", "appshare_manager", "zmt::appshare::CAnnotationModelProxy::AddViewer", 214);
}
void CAnnotationModelProxy::RemoveViewer(const UID&) {
    ZumiAssertHandler("0", "appshare_manager", "zmt::appshare::CAnnotationModelProxy::RemoveViewer", 220);
}
void CAnnotationModelProxy::RequestItemList(bool) {
    ZumiAssertHandler("0", "appshare_manager", "zmt::appshare::CAnnotationModelProxy::RequestItemList", 249);
}
bool CAnnotationModelProxy::IsViewer(const UID& uid) {
    auto m = Model();
    return m && m->IsViewer(uid);
}
int CAnnotationModelProxy::AddObserver(Callback callback, const std::shared_ptr<zmt::dispatch::queue>& queue) {
    auto manager = manager_.lock();
    // The last field records whether a queue was given at all. The manager later locks the queue
    // from a weak reference, and without this flag it could not tell "run directly" from "the
    // queue is gone". An id of -1 means that the manager no longer exists.
    return manager ? manager->AddFeedCallback({feed_, std::move(callback), queue, queue != nullptr}) : -1;
}
void CAnnotationModelProxy::RemoveObserver(int id) {
    if (auto manager = manager_.lock()) manager->RemoveFeedCallback(id);
}

namespace annotation {

int CAnnotationOperationProcessor::Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) {
    // The sender comes from the caller while the feed's owner is read out of the message, so
    // ProcessBytes has to check the one against the other.
    if (envelope) ProcessBytes(UID::FromId(sender), envelope->data());
    return 0;
}

void CAnnotationOperationProcessor::ProcessBytes(const UID& sender, const std::string& bytes) {
    proto::ItemOperationWrapper wrapper;
    if (!wrapper.ParseFromString(bytes)) return;
    auto manager = manager_.lock();
    if (!manager) return;
    const UID owner = UID::FromId(wrapper.feed_owner());
    if (owner.IsNull()) return;
    uint32_t index = wrapper.feed_id();
    // For such an owner feed_id is a source number, not a feed index: 7 is looked up as source
    // "7", and if the conference says that this is feed 2, index becomes 2.
    if (owner.IsMeetingResource()) {
        auto hooks = AppShareConferenceHooks::Get();
        uint8_t feed = 0;
        if (!hooks.feedOfSource || !hooks.feedOfSource(owner, std::to_string(index), feed)) return;
        index = feed;
    }
    // Checked before the narrowing below, where 256 would wrap to 0 and name a different feed.
    if (index > 255) return;
    const U_Feed_ID_type feed{owner, uint8_t(index)};
    if (!manager->AcceptsFromPeer(feed, sender)) return;
    // Going through a proxy means that a message for a feed without a model is dropped; a peer
    // cannot cause a model to be made here.
    manager->GetAnnotationModelProxy(feed)->CommitOperation(sender, wrapper);
}

}  // namespace annotation
}  // namespace zmt::appshare
