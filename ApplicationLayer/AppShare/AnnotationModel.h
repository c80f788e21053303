#pragma once
// The drawing over one shared feed, kept equal on the sharer and every viewer. The sharer's
// model is the hub: viewers send their edits to him alone, he applies them and passes them on
// to the others. Lines leave as segments of the points added within half a second, texts as
// patches. What peers send is bounded: a model keeps at most kMaxItems items, a line
// kMaxLinePoints points, a text kMaxTextUnits UTF-16 units, and an author's operations held
// for a gap at most kMaxHeldOperations.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/AppShare/AnnotationItems.h"
#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/AppShare/SharerCursorCapture.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace zmt::dispatch::internal {
class queue;
}
namespace zmt::dispatch {
using internal::queue;
}

namespace zmt::appshare::annotation {

namespace proto {
class ItemOperationWrapper;
class ItemLine;
class ItemText;
class ItemID;
}  // namespace proto

using AnnotationItemId_t = AnnotationItemID;

// What a share's drawing needs of the conference: empty members mean no conference bridge,
// no recorder and no browser participants.
struct AppShareConferenceHooks : RegisteredHooks<AppShareConferenceHooks> {
    // The conference's recorder participant, null when none.
    std::function<UID()> recorder;
    // A browser participant's source name for his feed index ("nick-v3").
    std::function<std::string(const UID& owner, uint8_t index)> feedSourceName;
    // The feed a browser participant's source stands for; false when the conference knows none.
    std::function<bool(const UID& owner, const std::string& source, uint8_t& feed)> feedOfSource;

    ZUMI_SLOTS(AppShareConferenceHooks, recorder, feedSourceName, feedOfSource)
};

// Where the sharer's pointer is over one of his share feeds (x, y from the shared area's
// corner); false when it is elsewhere. Empty: the sharer's pointer is not sampled.
struct AppShareCursorHooks : RegisteredHooks<AppShareCursorHooks> {
    std::function<bool(uint8_t feed, float& x, float& y)> locate;

    ZUMI_SLOTS(AppShareCursorHooks, locate)
};

class CAnnotationModelInterface {
public:
    using Callback = std::function<void()>;
    virtual ~CAnnotationModelInterface() = default;
    virtual std::shared_ptr<CAnnotationLine> InsertLine(uint32_t color, bool bakedIn) = 0;
    virtual std::shared_ptr<CAnnotationText> InsertText(const AnnotationPoint& position, uint32_t color, bool bakedIn) = 0;
    virtual void UpdateLine(const CAnnotationLine& line) = 0;
    virtual void UpdateText(const CAnnotationText& text) = 0;
    virtual void ClearAllItems() = 0;
    virtual float GetTopZOrder() = 0;
    virtual void SetBakeIn(bool bakeIn) = 0;
    virtual void DeleteItem(const AnnotationItemId_t& id) = 0;
    virtual std::vector<std::shared_ptr<CAnnotationItem>> GetItems() = 0;
    virtual void CommitOperation(const UID& sender, const proto::ItemOperationWrapper& wrapper) = 0;
    virtual void AddViewer(const UID& uid) = 0;
    virtual void RemoveViewer(const UID& uid) = 0;
    virtual bool IsViewer(const UID& uid) = 0;
    // The callback runs on the queue; without a queue at once on the notifying thread (never
    // under a model's lock). A queue that is gone skips its callback.
    virtual int AddObserver(Callback callback, const std::shared_ptr<zmt::dispatch::queue>& queue) = 0;
    virtual void RemoveObserver(int id) = 0;
    virtual U_Feed_ID_type GetFeedId() = 0;
    virtual void RequestItemList(bool preferDirect) = 0;
};

class CAnnotationModel : public CAnnotationModelInterface, public std::enable_shared_from_this<CAnnotationModel> {
public:
    static constexpr size_t kMaxItems = 2000;
    static constexpr size_t kMaxLinePoints = 20000;
    static constexpr size_t kMaxTextUnits = 4096;
    static constexpr size_t kMaxPatchBytes = 64 * 1024;
    static constexpr size_t kMaxHeldOperations = 256;
    static constexpr uint64_t kDirtyUpdateDelayUs = 500000;
    static constexpr uint64_t kItemListDelayUs = 2000000;

    struct Links {
        std::function<UID()> self;
        // Envelope type 1 to the recipients.
        std::function<void(const std::vector<UID>& to, const proto::ItemOperationWrapper&, bool direct)> send;
        // Runs the task on the global sequential queue after the delay.
        std::function<void(uint64_t delayUs, std::function<void()>)> after;
        // The sharer's pointer for the UI of a viewer.
        std::function<void(const UID& owner, const AppSharePack::CursorEntry&)> showCursor;
        // The sharer's side: where his pointer is over the feed, false when elsewhere; empty:
        // no pointer is sampled. Called from the model's own sampling thread.
        std::function<bool(float& x, float& y)> locateCursor;
        // Whether a viewer takes protobuf (else he gets the channel-43 cursor pack).
        std::function<bool(const UID&)> capable;
        std::function<void(const UID&, const std::shared_ptr<PackBuffer>&)> sendPack;
        // 16 random bits for the model's session.
        std::function<uint16_t()> random;
        AppShareConferenceHooks conference;
    };
    static Links DefaultLinks();

    static std::shared_ptr<CAnnotationModel> Create(const U_Feed_ID_type& feed, Links links = DefaultLinks());
    ~CAnnotationModel() override;

    std::shared_ptr<CAnnotationLine> InsertLine(uint32_t color, bool bakedIn) override;
    std::shared_ptr<CAnnotationText> InsertText(const AnnotationPoint& position, uint32_t color, bool bakedIn) override;
    void UpdateLine(const CAnnotationLine& line) override;
    void UpdateText(const CAnnotationText& text) override;
    void ClearAllItems() override;
    float GetTopZOrder() override;
    void SetBakeIn(bool bakeIn) override;
    void DeleteItem(const AnnotationItemId_t& id) override;
    std::vector<std::shared_ptr<CAnnotationItem>> GetItems() override;
    void CommitOperation(const UID& sender, const proto::ItemOperationWrapper& wrapper) override;
    void AddViewer(const UID& uid) override;
    void RemoveViewer(const UID& uid) override;
    bool IsViewer(const UID& uid) override;
    int AddObserver(Callback callback, const std::shared_ptr<zmt::dispatch::queue>& queue) override;
    void RemoveObserver(int id) override;
    U_Feed_ID_type GetFeedId() override { return feed_; }
    void RequestItemList(bool preferDirect) override;

    bool IsLocalFeed() const { return localFeed_; }
    uint16_t Session() const { return session_; }
    // One sampling step of the sharer's pointer (the sampling thread runs it every 33 ms).
    bool CaptureMouseCursorInfoTask();
    // Held operations over all authors, for the bounds' checks.
    size_t HeldOperationCount();

    // Wire forms of the items.
    static void ToItemLine(const CAnnotationLine& line, proto::ItemLine& out);
    static void ToItemText(const CAnnotationText& text, proto::ItemText& out);
    // Null for a text that is not UTF-8.
    static std::shared_ptr<CAnnotationLine> FromItemLine(const proto::ItemLine& in);
    static std::shared_ptr<CAnnotationText> FromItemText(const proto::ItemText& in);

private:
    CAnnotationModel(const U_Feed_ID_type& feed, Links links);
    void StartCursorSampling();

    struct Stored {
        std::shared_ptr<CAnnotationItem> item;
        uint64_t order;  // insertion order among equal z-orders
    };
    struct Observer {
        Callback callback;
        std::weak_ptr<zmt::dispatch::queue> queue;
        bool hasQueue = true;
    };
    struct AuthorKey {
        uint64_t author;
        int32_t session;
        bool operator<(const AuthorKey& o) const { return author != o.author ? author < o.author : session < o.session; }
    };
    struct AuthorEntry {
        uint32_t last = 0;
        bool dropLogged = false;
        std::map<uint32_t, std::shared_ptr<proto::ItemOperationWrapper>> held;
    };

    AnnotationItemId_t NextItemId();
    void CreateOperationWrapper(proto::ItemOperationWrapper& wrapper, bool sequenced);
    void SendOperation(const proto::ItemOperationWrapper& wrapper);
    void NotifyObservers();
    void ScheduleDirtyItemUpdate();
    void SendDirtyItemUpdates();
    void SendExtendLineSegment(const AnnotationItemId_t& id, const CAnnotationLine& line, size_t start, size_t count);
    void SendTextPatch(const AnnotationItemId_t& id, const CAnnotationText& before, const CAnnotationText& after);
    void SendBakedIn(const AnnotationItemId_t& id, const UID& author);
    void SendItemList(const std::set<UID>& recipients);
    void SendPendingItemLists();
    // One operation by its case; false when it is not to be forwarded.
    bool Handle(const UID& sender, const std::string& authorJid, proto::ItemOperationWrapper& op, bool sequenced);
    bool InsertStored(std::shared_ptr<CAnnotationItem> item);
    std::vector<UID> Recipients(const UID& except);

    const U_Feed_ID_type feed_;
    Links links_;
    const bool localFeed_;
    const uint16_t session_;

    std::shared_mutex itemsLock_;
    std::map<AnnotationItemId_t, Stored> items_;
    uint64_t nextOrder_ = 0;
    std::map<AnnotationItemId_t, std::shared_ptr<CAnnotationItem>> dirty_;
    uint16_t itemCounter_ = 0;
    bool dirtyScheduled_ = false;
    bool bakeIn_ = false;

    std::atomic<uint32_t> sequence_{1};

    // Guards the viewers and the authors' sequence table.
    std::mutex viewersLock_;
    std::set<UID> viewers_;
    std::map<AuthorKey, AuthorEntry> authors_;

    std::mutex observersLock_;
    int nextObserver_ = 0;
    std::map<int, Observer> observers_;

    std::mutex requestsLock_;
    bool itemListScheduled_ = false;
    std::set<UID> requesters_;

    // The sharer's pointer sampling.
    std::unique_ptr<SharerCursorCapture> capture_;
    std::mutex samplerLock_;
    std::condition_variable samplerWake_;
    bool samplerStop_ = false;
    std::thread sampler_;
};

}  // namespace zmt::appshare::annotation
