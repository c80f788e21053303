#pragma once
// What the UI and the receiver hold instead of a feed's drawing: a proxy bound to the feed that
// finds the manager's current model on each call, so it outlives the model's re-creation; and
// the receiver of the drawing's envelopes (type 1).
#include <memory>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "Network/ZumiProtoBufTransport.h"

namespace zmt::appshare {

class CAppShareManager;

class CAnnotationModelProxy : public annotation::CAnnotationModelInterface {
public:
    CAnnotationModelProxy(std::weak_ptr<CAppShareManager> manager, const U_Feed_ID_type& feed)
        : manager_(std::move(manager)), feed_(feed) {}

    std::shared_ptr<annotation::CAnnotationLine> InsertLine(uint32_t color, bool bakedIn) override;
    std::shared_ptr<annotation::CAnnotationText> InsertText(const annotation::AnnotationPoint& position, uint32_t color,
                                                            bool bakedIn) override;
    void UpdateLine(const annotation::CAnnotationLine& line) override;
    void UpdateText(const annotation::CAnnotationText& text) override;
    void ClearAllItems() override;
    float GetTopZOrder() override;
    void SetBakeIn(bool bakeIn) override;
    void DeleteItem(const annotation::AnnotationItemId_t& id) override;
    std::vector<std::shared_ptr<annotation::CAnnotationItem>> GetItems() override;
    void CommitOperation(const UID& sender, const annotation::proto::ItemOperationWrapper& wrapper) override;
    // The manager calls these on the model itself.
    void AddViewer(const UID& uid) override;
    void RemoveViewer(const UID& uid) override;
    bool IsViewer(const UID& uid) override;
    // Kept by the manager, so they survive the feed's model.
    int AddObserver(Callback callback, const std::shared_ptr<zmt::dispatch::queue>& queue) override;
    void RemoveObserver(int id) override;
    U_Feed_ID_type GetFeedId() override { return feed_; }
    void RequestItemList(bool preferDirect) override;

private:
    std::shared_ptr<annotation::CAnnotationModel> Model();
    std::weak_ptr<CAppShareManager> manager_;
    const U_Feed_ID_type feed_;
};

namespace annotation {
class CAnnotationOperationProcessor : public ZumiProtobufProcessorInterface {
public:
    explicit CAnnotationOperationProcessor(std::weak_ptr<CAppShareManager> manager) : manager_(std::move(manager)) {}
    int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) override;
    void ProcessBytes(const UID& sender, const std::string& bytes);

private:
    std::weak_ptr<CAppShareManager> manager_;
};
}  // namespace annotation

}  // namespace zmt::appshare
