/*
 * Keeps the items drawn on one shared feed and replicates them between the sharer and the viewers.
 * Local edits change the stored items and go out as protobuf operations, from a viewer to the
 * feed's owner and from the sharer to the viewers and the recorder. Updates are gathered and sent
 * later as the difference from a snapshot. Incoming operations enter through CommitOperation,
 * which orders the numbered ones per author, applies them with Handle and, at the sharer, passes
 * them on. Messages and observer calls wait until the locks are released. The model must live in a
 * shared_ptr, as delayed tasks hold it weakly.
 */
#include "ApplicationLayer/AppShare/AnnotationModel.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <gloox/jid.h>

#include "ApplicationLayer/AppShare/AppShareProcessors.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextPatch.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace zmt::appshare::annotation {

namespace {

constexpr uint32_t kTakesProtobuf = 0x800;

std::string FullJid(const UID& uid) {
    auto jid = uid.jid();
    return jid ? jid->full() : std::string();
}

bool ValidUtf8(const std::string& s) { return zumi::text::CodePointsFromUtf8(s).has_value(); }

// Bytes that are not UTF-8 become an empty text, which is why FromItemText tests with ValidUtf8
// first.
std::u16string Utf16(const std::string& utf8) {
    auto cp = zumi::text::CodePointsFromUtf8(utf8);
    return cp ? zumi::text::Utf16FromCodePoints(*cp) : std::u16string();
}

std::string Utf8(const std::u16string& text) {
    auto cp = zumi::text::CodePointsFromUtf16(text);
    return cp ? zumi::text::Utf8FromCodePoints(*cp) : std::string();
}

// A text cut to the bound without splitting a surrogate pair.
void CapText(std::u16string& text) {
    if (text.size() <= CAnnotationModel::kMaxTextUnits) return;
    size_t n = CAnnotationModel::kMaxTextUnits;
    // A high surrogate at n - 1 has its partner at n, beyond the cut, so the cut moves one unit
    // down and the text ends one unit short of the bound.
    if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    text.resize(n);
}

void CapPoints(std::vector<AnnotationPoint>& points) {
    if (points.size() > CAnnotationModel::kMaxLinePoints) points.resize(CAnnotationModel::kMaxLinePoints);
}

void ToId(const AnnotationItemId_t& id, proto::ItemID& out) {
    out.set_jid(id.jid);
    out.set_number(id.sequence);
    out.set_instance(id.model);
}

// Both numbers are cut to 16 bits, so a wire value of 65537 is read as 1.
AnnotationItemId_t FromId(const proto::ItemID& in) {
    return AnnotationItemId_t(in.jid(), uint16_t(in.instance()), uint16_t(in.number()));
}

// A peer's stacking order that is no number would compare with nothing, so the items could not
// be put in order (and the sort itself goes wrong); such an item lies beneath all others.
float StackingOrder(float z) { return std::isnan(z) ? -std::numeric_limits<float>::infinity() : z; }


}  // namespace

// Gathers what the model needs from the rest of the application as replaceable functions, so that
// a caller can supply its own for some of them and keep the others.
CAnnotationModel::Links CAnnotationModel::DefaultLinks() {
    Links l;
    l.self = [] { return UID::myself(); };
    l.send = [](const std::vector<UID>& to, const proto::ItemOperationWrapper& w, bool direct) {
        auto transport = ZumiNetworkManager::GetProtobufTransport();
        // Without a transport or a recipient the message is dropped silently.
        if (!transport || to.empty()) return;
        std::vector<ZumiNetUID> ids;
        for (const UID& u : to) ids.push_back(u.id());
        transport->SendMessage(kZumiProtobufAnnotation, w, ids, direct);
    };
    l.after = [](uint64_t delayUs, std::function<void()> task) {
        // Delayed work runs on a shared queue and not on the caller's thread, so the tasks take
        // the model's locks themselves.
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "CAnnotationModel")
            .after(std::chrono::microseconds(delayUs))
            .submit(std::move(task));
    };
    l.showCursor = [](const UID& owner, const AppSharePack::CursorEntry& e) { ShowRemoteCursor(owner, e); };
    l.capable = [](const UID& uid) { return (GetEquipmentRecord(uid).flags & kTakesProtobuf) != 0; };
    l.sendPack = [](const UID& to, const std::shared_ptr<PackBuffer>& pack) { ZumiNetworkManager::SendToUser(to, pack); };
    l.random = [] {
        uint16_t v = 0;
        // getrandom returns the number of bytes written; anything but the full two falls back to
        // the low bits of the clock.
        if (getrandom(&v, sizeof v, 0) != sizeof v) v = uint16_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return v;
    };
    l.conference = AppShareConferenceHooks::Get();
    return l;
}

// Sampling is started here and not in the constructor, because StartCursorSampling calls
// shared_from_this, which works only once a shared_ptr owns the object.
std::shared_ptr<CAnnotationModel> CAnnotationModel::Create(const U_Feed_ID_type& feed, Links links) {
    // A locateCursor given by the caller wins over the registered hook. With neither, the model
    // works but samples no cursor.
    if (!links.locateCursor)
        if (auto locate = AppShareCursorHooks::Get().locate)
            links.locateCursor = [locate, index = feed.index](float& x, float& y) { return locate(index, x, y); };
    std::shared_ptr<CAnnotationModel> made(new CAnnotationModel(feed, std::move(links)));
    if (made->localFeed_ && made->links_.locateCursor) made->StartCursorSampling();
    return made;
}

// Fills in each empty function and leaves the given ones. The conference hooks stay as the caller
// passed them, so Links built by hand without them have no recorder and no feed names.
static CAnnotationModel::Links WithDefaults(CAnnotationModel::Links links) {
    auto d = CAnnotationModel::DefaultLinks();
    if (!links.self) links.self = d.self;
    if (!links.send) links.send = d.send;
    if (!links.after) links.after = d.after;
    if (!links.showCursor) links.showCursor = d.showCursor;
    if (!links.capable) links.capable = d.capable;
    if (!links.sendPack) links.sendPack = d.sendPack;
    if (!links.random) links.random = d.random;
    return links;
}

// links_ has to be declared before localFeed_ and session_, since members are initialised in
// declaration order and both of these call it. The session number lies between 0 and 65534, as a
// drawn 65535 becomes 0.
CAnnotationModel::CAnnotationModel(const U_Feed_ID_type& feed, Links links)
    : feed_(feed),
      links_(WithDefaults(std::move(links))),
      localFeed_(!feed.owner.IsNull() && feed.owner.id() == links_.self().id()),
      session_(uint16_t(links_.random() % 65535)) {}

CAnnotationModel::~CAnnotationModel() {
    {
        // The flag is set under the lock the sampler waits with; otherwise the sampler could test
        // it, miss the wake-up and sleep a further period.
        std::lock_guard g(samplerLock_);
        samplerStop_ = true;
    }
    samplerWake_.notify_all();
    // Joined before any member is destroyed, because the sampler thread uses this. A model that
    // never sampled has no thread to join.
    if (sampler_.joinable()) sampler_.join();
}

void CAnnotationModel::StartCursorSampling() {
    std::weak_ptr<CAnnotationModel> weak = shared_from_this();
    SharerCursorCapture::Links c;
    c.locate = links_.locateCursor;
    // These functions hold a plain this, which is allowed because capture_ belongs to the model
    // and the destructor stops the thread first. The viewers are copied under their lock, so the
    // capture works on a stable list.
    c.viewers = [this] {
        std::lock_guard g(viewersLock_);
        return std::vector<UID>(viewers_.begin(), viewers_.end());
    };
    c.capable = links_.capable;
    c.sendPack = links_.sendPack;
    c.sendCursorInfo = [this](const proto::CursorInfo& info) {
        proto::ItemOperationWrapper w;
        // Cursor positions go out without a sequence number, so a lost one leaves no gap that
        // would hold back later edits at the receivers.
        CreateOperationWrapper(w, false);
        *w.mutable_cursor_info() = info;
        SendOperation(w);
    };
    capture_ = std::make_unique<SharerCursorCapture>(feed_.index, std::move(c));
    sampler_ = std::thread([this] {
        std::unique_lock g(samplerLock_);
        // wait_for gives false when a period passes, which leads to one capture, and true once
        // stopping is asked for, which ends the loop.
        while (!samplerWake_.wait_for(g, std::chrono::milliseconds(SharerCursorCapture::kPeriodMs),
                                      [this] { return samplerStop_; })) {
            // Released during the capture so that the destructor can set the stop flag meanwhile;
            // the next wait tests the flag before it sleeps.
            g.unlock();
            CaptureMouseCursorInfoTask();
            g.lock();
        }
    });
}

bool CAnnotationModel::CaptureMouseCursorInfoTask() { return capture_ && capture_->Step(); }

// Both callers hold itemsLock_ exclusively. The id keeps 16 bits of the counter, so after 65536
// draws a number comes round again, and InsertStored refuses it while the older item exists.
AnnotationItemId_t CAnnotationModel::NextItemId() {
    return AnnotationItemId_t(FullJid(links_.self()), session_, itemCounter_++);
}

// Addresses an operation to this feed and names this model as its instance. With sequenced false
// no number is set, and receivers read that as 0, meaning apply at once.
void CAnnotationModel::CreateOperationWrapper(proto::ItemOperationWrapper& w, bool sequenced) {
    w.set_feed_id(feed_.index);
    if (feed_.owner.IsMeetingResource() && links_.conference.feedSourceName) {
        // A browser participant numbers his feeds by the tail of the source name ("nick-v3").
        const std::string name = links_.conference.feedSourceName(feed_.owner, feed_.index);
        const size_t dash = name.rfind('-');
        if (dash != std::string::npos && dash + 1 < name.size()) {
            // The character after the dash is skipped: "nick-v3" gives the digits "3" and feed 3.
            // The test above ensures that dash + 2 is at most the length, so substr cannot throw.
            const std::string digits = name.substr(dash + 2);
            long v = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') break;
                // Masking at each step keeps a long run of digits from overflowing. Only the low
                // byte is used in the end, so 300 becomes 44.
                v = (v * 10 + (c - '0')) & 0xFFFF;
            }
            w.set_feed_id(uint32_t(v & 0xFF));
        }
    }
    w.set_feed_owner(feed_.owner.id());
    w.set_instance(session_);
    // Drawn atomically, so edits made on different threads get different numbers. Whoever draws a
    // number has to send the operation, or the receivers wait at the gap.
    if (sequenced) w.set_sequence(sequence_.fetch_add(1));
}

// The viewers plus the recorder, who is added only if not already among them. A null exception
// leaves nobody out, since AddViewer refuses null UIDs.
std::vector<UID> CAnnotationModel::Recipients(const UID& except) {
    std::vector<UID> to;
    {
        std::lock_guard g(viewersLock_);
        for (const UID& v : viewers_)
            if (v != except) to.push_back(v);
    }
    if (links_.conference.recorder) {
        const UID rec = links_.conference.recorder();
        if (!rec.IsNull() && rec != except && std::find(to.begin(), to.end(), rec) == to.end()) to.push_back(rec);
    }
    return to;
}

void CAnnotationModel::SendOperation(const proto::ItemOperationWrapper& w) {
    if (localFeed_) {
        const auto to = Recipients(UID());
        if (!to.empty()) links_.send(to, w, true);
    } else {
        // A viewer tells only the owner, whose model passes the operation on to the others.
        links_.send({feed_.owner}, w, true);
    }
}

void CAnnotationModel::NotifyObservers() {
    // The observers are copied and then run without the lock, so a callback may add or remove
    // observers itself.
    std::vector<Observer> run;
    {
        std::lock_guard g(observersLock_);
        for (auto& [id, o] : observers_) run.push_back(o);
    }
    for (auto& o : run) {
        // hasQueue tells two cases apart: an observer registered without a queue is called right
        // here, while one whose queue has since gone is skipped.
        if (!o.hasQueue) {
            o.callback();
        } else if (auto q = o.queue.lock()) {
            zmt::dispatch::mouth(*q, "CAnnotationModel observer").submit(o.callback);
        }
    }
}

// The caller must hold itemsLock_ exclusively. An id already present is refused and the stored
// item stays; nextOrder_ records the arrival order, which GetItems uses to settle equal z-orders.
bool CAnnotationModel::InsertStored(std::shared_ptr<CAnnotationItem> item) {
    if (items_.size() >= kMaxItems || items_.count(item->id)) return false;
    // Copied first, because item is moved from in the next call and the order in which arguments
    // are evaluated is not fixed.
    const auto id = item->id;
    items_.emplace(id, Stored{std::move(item), nextOrder_++});
    return true;
}

float CAnnotationModel::GetTopZOrder() {
    std::shared_lock g(itemsLock_);
    float top = 0;
    // Lets the first item set the value instead of 0: items at -5 and -2 give -2. An empty model
    // gives 0.
    bool any = false;
    for (auto& [id, s] : items_) {
        if (!any || s.item->zOrder >= top) top = s.item->zOrder;
        any = true;
    }
    return top;
}

std::shared_ptr<CAnnotationLine> CAnnotationModel::InsertLine(uint32_t color, bool bakedIn) {
    std::shared_ptr<CAnnotationLine> line;
    bool stored = false;
    {
        // Finding the top and storing the line happen under one exclusive lock, so two concurrent
        // inserts cannot get the same z-order. Items at 1 and 4 put the new line at 5; the search
        // starts at 0, so a new line never lies below 1.
        std::unique_lock g(itemsLock_);
        float top = 0;
        for (auto& [id, s] : items_) top = std::max(top, s.item->zOrder);
        line = std::make_shared<CAnnotationLine>(NextItemId(), AnnotationPoint{}, top + 1.0f);
        line->color = color;
        line->bakedIn = bakedIn;
        // The model stores its own copy. The caller may go on drawing into the returned line
        // without a lock, and its changes reach the model only through UpdateLine.
        stored = InsertStored(std::make_shared<CAnnotationLine>(*line));
    }
    // Past the bound the line stays the caller's alone.
    if (!stored) return line;
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, true);
    ToItemLine(*line, *w.mutable_insert()->mutable_line());
    SendOperation(w);
    NotifyObservers();
    return line;
}

// Works as InsertLine does. The text is still empty when it is announced; its content follows
// through UpdateText as a patch.
std::shared_ptr<CAnnotationText> CAnnotationModel::InsertText(const AnnotationPoint& position, uint32_t color,
                                                              bool bakedIn) {
    std::shared_ptr<CAnnotationText> text;
    bool stored = false;
    {
        std::unique_lock g(itemsLock_);
        float top = 0;
        for (auto& [id, s] : items_) top = std::max(top, s.item->zOrder);
        text = std::make_shared<CAnnotationText>(NextItemId(), position, top + 1.0f);
        text->color = color;
        text->bakedIn = bakedIn;
        stored = InsertStored(std::make_shared<CAnnotationText>(*text));
    }
    if (!stored) return text;
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, true);
    ToItemText(*text, *w.mutable_insert()->mutable_text());
    SendOperation(w);
    NotifyObservers();
    return text;
}

void CAnnotationModel::UpdateLine(const CAnnotationLine& line) {
    {
        std::unique_lock g(itemsLock_);
        auto it = items_.find(line.id);
        // An item deleted in the meantime, or one of another kind, is left alone; the scheduling
        // and the notification below still run.
        if (it != items_.end() && it->second.item->GetType() == CAnnotationItem::kLine) {
            auto& stored = *it->second.item;
            // The snapshot is taken only at the first update since the last sending, so it shows
            // what the others already have. With 3 points stored and updates to 5 and then 9, it
            // stays at 3 and one message carries the 6 new points.
            if (!dirty_.count(line.id)) {
                auto snap = std::make_shared<CAnnotationLine>(line.id, stored.position, stored.zOrder);
                snap->CopyFrom(stored);
                dirty_[line.id] = snap;
            }
            stored.CopyFrom(line);
            // The bound applies to the stored copy only; the caller's line keeps its points.
            CapPoints(static_cast<CAnnotationLine&>(stored).points);
        }
    }
    ScheduleDirtyItemUpdate();
    NotifyObservers();
}

void CAnnotationModel::UpdateText(const CAnnotationText& text) {
    {
        std::unique_lock g(itemsLock_);
        auto it = items_.find(text.id);
        if (it != items_.end() && it->second.item->GetType() == CAnnotationItem::kText) {
            auto& stored = *it->second.item;
            // As with lines, the first snapshot stays: "a", "ab" and "abc" within one delay lead
            // to a single patch from "a" to "abc".
            if (!dirty_.count(text.id)) {
                auto snap = std::make_shared<CAnnotationText>(text.id, stored.position, stored.zOrder);
                snap->CopyFrom(stored);
                dirty_[text.id] = snap;
            }
            stored.CopyFrom(text);
            CapText(static_cast<CAnnotationText&>(stored).text);
        }
    }
    ScheduleDirtyItemUpdate();
    NotifyObservers();
}

void CAnnotationModel::ScheduleDirtyItemUpdate() {
    {
        std::unique_lock g(itemsLock_);
        // Testing and setting the flag under one lock keeps at most one sending pass waiting,
        // however many updates arrive.
        if (dirtyScheduled_) return;
        dirtyScheduled_ = true;
    }
    // Held weakly, so a waiting pass does not keep a closed model alive.
    std::weak_ptr<CAnnotationModel> weak = shared_from_this();
    links_.after(kDirtyUpdateDelayUs, [weak] {
        if (auto m = weak.lock()) m->SendDirtyItemUpdates();
    });
}

void CAnnotationModel::SendDirtyItemUpdates() {
    struct Change {
        AnnotationItemId_t id;
        std::shared_ptr<CAnnotationItem> before, after;
    };
    std::vector<Change> changes;
    {
        std::unique_lock g(itemsLock_);
        // Cleared in the same locked block that empties dirty_: an update after this takes a fresh
        // snapshot and schedules its own pass, so none is lost in between.
        dirtyScheduled_ = false;
        for (auto& [id, snap] : dirty_) {
            auto it = items_.find(id);
            // An item removed since its update has nothing left to send, as its removal was
            // announced separately.
            if (it == items_.end()) continue;
            // Cloned, so the messages can be built and sent without the lock.
            changes.push_back({id, snap, std::shared_ptr<CAnnotationItem>(it->second.item->Clone())});
        }
        dirty_.clear();
    }
    for (auto& c : changes) {
        if (c.before->GetType() == CAnnotationItem::kLine && c.after->GetType() == CAnnotationItem::kLine) {
            auto& b = static_cast<CAnnotationLine&>(*c.before);
            auto& a = static_cast<CAnnotationLine&>(*c.after);
            // A line travels as added points alone. Going from 3 to 9 points sends indexes 3 to 8;
            // an unchanged or shorter line sends nothing.
            if (b.points.size() < a.points.size())
                SendExtendLineSegment(c.id, a, b.points.size(), a.points.size() - b.points.size());
        } else if (c.before->GetType() == CAnnotationItem::kText && c.after->GetType() == CAnnotationItem::kText) {
            SendTextPatch(c.id, static_cast<CAnnotationText&>(*c.before), static_cast<CAnnotationText&>(*c.after));
        }
    }
}

void CAnnotationModel::SendExtendLineSegment(const AnnotationItemId_t& id, const CAnnotationLine& line, size_t start,
                                             size_t count) {
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, true);
    auto* update = w.mutable_update();
    ToId(id, *update->mutable_id());
    auto* ext = update->mutable_extend_line();
    for (size_t i = start; i < start + count && i < line.points.size(); ++i) {
        auto* p = ext->add_points();
        p->set_x(line.points[i].x);
        p->set_y(line.points[i].y);
    }
    SendOperation(w);
}

void CAnnotationModel::SendTextPatch(const AnnotationItemId_t& id, const CAnnotationText& before,
                                     const CAnnotationText& after) {
    const auto patch = zumi::text::MakeTextPatch(before.text, after.text);
    // Returns before CreateOperationWrapper draws a sequence number. A number drawn and not sent
    // would make the receivers hold back everything after it.
    if (!patch) return;
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, true);
    auto* update = w.mutable_update();
    ToId(id, *update->mutable_id());
    update->mutable_text_string()->set_patch(*patch);
    SendOperation(w);
}

// Snapshots still waiting in dirty_ do no harm, because SendDirtyItemUpdates skips ids that are no
// longer stored.
void CAnnotationModel::ClearAllItems() {
    {
        std::unique_lock g(itemsLock_);
        items_.clear();
    }
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, true);
    // The call alone selects the operation: the message has no content, but touching it sets the
    // oneof case that Handle switches on.
    w.mutable_clear_all();
    SendOperation(w);
    NotifyObservers();
}

// The removal is announced even when the id is not stored here.
void CAnnotationModel::DeleteItem(const AnnotationItemId_t& id) {
    {
        std::unique_lock g(itemsLock_);
        items_.erase(id);
    }
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, true);
    ToId(id, *w.mutable_delete_()->mutable_id());
    SendOperation(w);
    NotifyObservers();
}

void CAnnotationModel::SetBakeIn(bool bakeIn) {
    std::unique_lock g(itemsLock_);
    // Read when an insert arrives at the sharer, so it affects later items and leaves the stored
    // ones as they are.
    bakeIn_ = bakeIn;
}

// Returns clones, lowest first, that the caller may keep and change freely. Equal z-orders go by
// arrival: z-orders 1, 2, 1 in that order of arrival come out as first, third, second.
std::vector<std::shared_ptr<CAnnotationItem>> CAnnotationModel::GetItems() {
    std::vector<std::pair<std::pair<float, uint64_t>, std::shared_ptr<CAnnotationItem>>> sorted;
    {
        std::shared_lock g(itemsLock_);
        for (auto& [id, s] : items_)
            sorted.push_back({{s.item->zOrder, s.order}, std::shared_ptr<CAnnotationItem>(s.item->Clone())});
    }
    // Sorted after the lock is released, since the clones belong to this call. The comparison
    // needs real numbers as z-orders, which StackingOrder ensures for received items.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<CAnnotationItem>> out;
    out.reserve(sorted.size());
    for (auto& [k, item] : sorted) out.push_back(std::move(item));
    return out;
}

void CAnnotationModel::AddViewer(const UID& uid) {
    if (uid.IsNull()) return;
    std::lock_guard g(viewersLock_);
    viewers_.insert(uid);
}

void CAnnotationModel::RemoveViewer(const UID& uid) {
    std::lock_guard g(viewersLock_);
    viewers_.erase(uid);
    // The sequence state of the leaving viewer goes too, for each of his instances, along with the
    // operations held for him. If he comes back, his first number counts as a new start instead of
    // being taken for a repeat.
    for (auto it = authors_.begin(); it != authors_.end();)
        it = it->first.author == uid.id() ? authors_.erase(it) : std::next(it);
}

bool CAnnotationModel::IsViewer(const UID& uid) {
    std::lock_guard g(viewersLock_);
    return viewers_.count(uid) != 0;
}

int CAnnotationModel::AddObserver(Callback callback, const std::shared_ptr<zmt::dispatch::queue>& queue) {
    std::lock_guard g(observersLock_);
    const int id = nextObserver_++;
    // The flag records that a queue was given, because the queue itself may be gone by the time of
    // a notification.
    observers_[id] = Observer{std::move(callback), queue, queue != nullptr};
    return id;
}

// A notification that copied its list before this call may still run the callback once afterwards.
void CAnnotationModel::RemoveObserver(int id) {
    std::lock_guard g(observersLock_);
    observers_.erase(id);
}

// Does nothing at the sharer, who owns the list. The answer comes back as an item list, which adds
// what is absent and replaces nothing.
void CAnnotationModel::RequestItemList(bool preferDirect) {
    if (localFeed_) return;
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, false);
    w.mutable_request_all();
    links_.send({feed_.owner}, w, preferDirect);
}

size_t CAnnotationModel::HeldOperationCount() {
    // viewersLock_ guards the authors' sequence state as well as the viewers.
    std::lock_guard g(viewersLock_);
    size_t n = 0;
    for (auto& [k, e] : authors_) n += e.held.size();
    return n;
}

// Tells the author himself that his item was baked in. The insert passed on to the others leaves
// him out, so he would not learn it that way.
void CAnnotationModel::SendBakedIn(const AnnotationItemId_t& id, const UID& author) {
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, false);
    auto* update = w.mutable_update();
    ToId(id, *update->mutable_id());
    update->mutable_baked_in()->set_baked_in(true);
    links_.send({author}, w, true);
}

void CAnnotationModel::SendItemList(const std::set<UID>& recipients) {
    if (recipients.empty()) return;
    proto::ItemOperationWrapper w;
    CreateOperationWrapper(w, false);
    // Selects the item list even when no items follow, so a viewer of an empty share still gets an
    // answer.
    auto* list = w.mutable_item_list();
    {
        std::shared_lock g(itemsLock_);
        for (auto& [id, s] : items_) {
            if (s.item->GetType() == CAnnotationItem::kLine)
                ToItemLine(static_cast<const CAnnotationLine&>(*s.item), *list->add_items()->mutable_line());
            else if (s.item->GetType() == CAnnotationItem::kText)
                ToItemText(static_cast<const CAnnotationText&>(*s.item), *list->add_items()->mutable_text());
        }
    }
    links_.send(std::vector<UID>(recipients.begin(), recipients.end()), w, true);
}

void CAnnotationModel::SendPendingItemLists() {
    std::set<UID> to;
    {
        std::lock_guard g(requestsLock_);
        itemListScheduled_ = false;
        // The requesters are taken and the flag cleared in one step; a request that comes later
        // starts a new round instead of being missed.
        to.swap(requesters_);
    }
    SendItemList(to);
}

// Accepts an operation from the network, checks who may send it, brings numbered ones into order
// and applies them. The locks are taken piecewise, so Handle runs without viewersLock_.
void CAnnotationModel::CommitOperation(const UID& sender, const proto::ItemOperationWrapper& wrapper) {
    const UID self = links_.self();
    if (sender.IsNull() || sender.id() == self.id()) return;
    // Viewers send to the sharer alone: on a viewer's side only the sharer is heard, and he
    // alone names the author of what he passes on. The sharer hears his viewers.
    if (!localFeed_ && sender != feed_.owner) return;
    if (localFeed_ && !IsViewer(sender)) return;

    // A copy, because Handle may alter the operation and a held one outlives this call.
    auto op = std::make_shared<proto::ItemOperationWrapper>(wrapper);
    UID author = sender;
    // Only a viewer's side reads the originator; at the sharer the sender himself is the author. A
    // missing or unusable originator leaves the sharer as the author.
    if (!localFeed_ && op->originator() != 0) {
        const UID named = UID::FromId(op->originator());
        if (!named.IsNull()) author = named;
    }
    const std::string authorJid = FullJid(author);
    uint32_t at = op->sequence();
    // The instance is part of the key, so a model opened anew by the same author starts its own
    // numbering.
    const AuthorKey key{author.id(), op->instance()};
    if (at != 0) {
        std::lock_guard g(viewersLock_);
        auto it = authors_.find(key);
        if (it == authors_.end()) {
            // The first number seen from an author is the starting point, whatever it is, since a
            // viewer may join late. Starting at 7, number 8 is applied, 10 is held, and 9 is
            // applied with 10 right after it.
            authors_[key].last = at;
        } else if (at == it->second.last + 1) {
            it->second.last = at;
        } else if (at <= it->second.last) {
            // A number already passed is a repeat and must not be applied twice.
            return;
        } else {
            auto& held = it->second.held;
            // When the store is full, new early numbers are dropped, but one already held may
            // still be replaced.
            if (held.size() >= kMaxHeldOperations && !held.count(at)) {
                // The exchange lets the first drop be logged and keeps the later ones of this
                // author and instance silent.
                if (std::exchange(it->second.dropLogged, true)) return;
                zumiLog((ZumiFormat("[Annotation] dropping early operations of %2% from %1% on") % at %
                         author.user_with_resource())
                            .str(),
                        2);
                return;
            }
            held[at] = op;
            return;
        }
    }
    // The operation, then those held for the numbers that follow it, in a loop.
    for (;;) {
        if (Handle(sender, authorJid, *op, at != 0) && localFeed_) {
            // Copied after Handle, so what goes out includes the changes made there, such as the
            // baked-in mark and shortened content. The originator is set from the real sender,
            // replacing what the message carried.
            proto::ItemOperationWrapper out(*op);
            out.set_originator(sender.id());
            const auto to = Recipients(sender);
            if (!to.empty()) links_.send(to, out, true);
        }
        if (at == 0) return;
        std::lock_guard g(viewersLock_);
        // Looked up again, because the lock was free during Handle and RemoveViewer may have
        // erased the entry.
        auto it = authors_.find(key);
        if (it == authors_.end()) return;
        auto held = it->second.held.find(at + 1);
        if (held == it->second.held.end()) return;
        op = held->second;
        it->second.held.erase(held);
        // Advances both the author's last number and at, so the next round looks for the number
        // after this one.
        it->second.last = ++at;
    }
}

// Applies one operation to the stored items. True means that the sharer should pass it on; false
// covers refused operations as well as those meant for this side alone. Operations that depend on
// order are refused without a sequence number.
bool CAnnotationModel::Handle(const UID& sender, const std::string& authorJid, proto::ItemOperationWrapper& op,
                              bool sequenced) {
    // The creator's address as he wrote it may differ from ours in the case of its account
    // or domain (only the resource keeps its case): both are compared in their prepared form.
    auto authorMatches = [&](const proto::ItemID& id) {
        return id.jid() == authorJid || (!authorJid.empty() && gloox::JID(id.jid()).full() == authorJid);
    };
    switch (op.operation_case()) {
    case proto::ItemOperationWrapper::kClearAll: {
        if (!sequenced) return false;
        {
            std::unique_lock g(itemsLock_);
            items_.clear();
        }
        NotifyObservers();
        return true;
    }
    case proto::ItemOperationWrapper::kInsert: {
        if (!sequenced) return false;
        auto* insert = op.mutable_insert();
        std::shared_ptr<CAnnotationItem> item;
        bool bakeNotice = false;
        bool bake = false;
        {
            std::shared_lock g(itemsLock_);
            // Only the sharer bakes in; a viewer takes the flag as it arrives.
            bake = localFeed_ && bakeIn_;
        }
        if (insert->has_line()) {
            // An item that arrives already baked in needs no notice to its author.
            if (bake && !insert->line().baked_in()) {
                insert->mutable_line()->set_baked_in(true);
                bakeNotice = true;
            }
            // The bounded form of the line is what is kept and passed on.
            if (size_t(insert->line().points_size()) > kMaxLinePoints)
                insert->mutable_line()->mutable_points()->DeleteSubrange(int(kMaxLinePoints), insert->line().points_size() - int(kMaxLinePoints));
            item = FromItemLine(insert->line());
        } else if (insert->has_text()) {
            if (bake && !insert->text().baked_in()) {
                insert->mutable_text()->set_baked_in(true);
                bakeNotice = true;
            }
            auto text = FromItemText(insert->text());
            if (text && text->text.size() > kMaxTextUnits) {
                CapText(text->text);
                // The message is shortened along with the item, so the other viewers receive the
                // same text that is stored here.
                insert->mutable_text()->set_text(Utf8(text->text));
            }
            item = text;
        }
        // Reached with neither a line nor a text, or with a text that is not valid UTF-8; nothing
        // is stored or passed on.
        if (!item) return false;
        const AnnotationItemId_t id = item->id;
        {
            std::unique_lock g(itemsLock_);
            // A full model refuses a new id and does not pass it on. For an id already stored,
            // InsertStored keeps the first version.
            if (items_.size() >= kMaxItems && !items_.count(id)) return false;
            InsertStored(item);
        }
        if (bakeNotice) SendBakedIn(id, sender);
        NotifyObservers();
        return true;
    }
    case proto::ItemOperationWrapper::kUpdate: {
        const auto& update = op.update();
        const AnnotationItemId_t id = FromId(update.id());
        switch (update.change_case()) {
        case proto::ItemOperationUpdateItem::kExtendLine: {
            // Only the creator may extend his line, and the points have to arrive in order or the
            // stroke would be scrambled.
            if (!authorMatches(update.id()) || !sequenced) return false;
            {
                std::unique_lock g(itemsLock_);
                auto it = items_.find(id);
                // An item not stored here is no failure: the operation is still passed on, as
                // another viewer may have it.
                if (it != items_.end() && it->second.item->GetType() == CAnnotationItem::kLine) {
                    auto& line = static_cast<CAnnotationLine&>(*it->second.item);
                    for (const auto& p : update.extend_line().points()) {
                        if (line.points.size() >= kMaxLinePoints) break;
                        line.points.push_back({p.x(), p.y()});
                    }
                }
            }
            NotifyObservers();
            return true;
        }
        case proto::ItemOperationUpdateItem::kTextString: {
            if (!authorMatches(update.id()) || !sequenced) return false;
            const std::string& patch = update.text_string().patch();
            // The size is tested first, so an oversized patch is not even decoded.
            if (patch.size() > kMaxPatchBytes || !ValidUtf8(patch)) return false;
            {
                std::unique_lock g(itemsLock_);
                auto it = items_.find(id);
                if (it != items_.end() && it->second.item->GetType() == CAnnotationItem::kText) {
                    auto& text = static_cast<CAnnotationText&>(*it->second.item);
                    auto patched = zumi::text::ApplyTextPatch(text.text, patch);
                    // A patch that does not fit the stored text changes nothing and is not passed
                    // on; leaving here also releases the lock.
                    if (!patched) return false;
                    // A patch that would grow the text past the bound leaves it as it was.
                    if (patched->size() <= kMaxTextUnits) text.text = std::move(*patched);
                }
            }
            NotifyObservers();
            return true;
        }
        case proto::ItemOperationUpdateItem::kBakedIn: {
            // Only the feed's owner decides on baking in. The notice from SendBakedIn is meant for
            // the item's author, so it is never passed on.
            if (authorJid == FullJid(feed_.owner)) {
                std::unique_lock g(itemsLock_);
                auto it = items_.find(id);
                if (it != items_.end()) it->second.item->bakedIn = update.baked_in().baked_in();
            }
            NotifyObservers();
            return false;
        }
        case proto::ItemOperationUpdateItem::kColor: {
            // Needs the creator but no sequence number, because a colour replaces the earlier one
            // outright. Only texts take it.
            if (!authorMatches(update.id())) return false;
            {
                std::unique_lock g(itemsLock_);
                auto it = items_.find(id);
                if (it != items_.end() && it->second.item->GetType() == CAnnotationItem::kText)
                    static_cast<CAnnotationText&>(*it->second.item).color = update.color().color();
            }
            NotifyObservers();
            return true;
        }
        default: return false;
        }
    }
    case proto::ItemOperationWrapper::kRequestAll: {
        if (!localFeed_) return false;
        bool schedule = false;
        {
            std::lock_guard g(requestsLock_);
            requesters_.insert(sender);
            // Requests within the delay share one answer: three viewers asking in that time lead
            // to one list with three recipients, and a viewer who asks twice is counted once.
            if (!itemListScheduled_) itemListScheduled_ = schedule = true;
        }
        if (schedule) {
            std::weak_ptr<CAnnotationModel> weak = shared_from_this();
            links_.after(kItemListDelayUs, [weak] {
                if (auto m = weak.lock()) m->SendPendingItemLists();
            });
        }
        return false;
    }
    case proto::ItemOperationWrapper::kItemList: {
        if (localFeed_) return false;
        {
            std::unique_lock g(itemsLock_);
            for (const auto& w : op.item_list().items()) {
                std::shared_ptr<CAnnotationItem> item;
                if (w.has_line()) {
                    proto::ItemLine line(w.line());
                    // Shortened in the copy before conversion, since the received list is
                    // read-only here.
                    if (size_t(line.points_size()) > kMaxLinePoints) line.mutable_points()->DeleteSubrange(int(kMaxLinePoints), line.points_size() - int(kMaxLinePoints));
                    item = FromItemLine(line);
                } else if (w.has_text()) {
                    auto text = FromItemText(w.text());
                    if (text) CapText(text->text);
                    item = text;
                }
                // An id already stored is skipped, so a list made earlier cannot undo an operation
                // that has since been applied.
                if (item) InsertStored(item);
            }
        }
        NotifyObservers();
        return false;
    }
    case proto::ItemOperationWrapper::kDelete: {
        if (!sequenced) return false;
        {
            std::unique_lock g(itemsLock_);
            // Erasing an id that is not stored does nothing, and the operation is still passed on.
            items_.erase(FromId(op.delete_().id()));
        }
        NotifyObservers();
        return true;
    }
    case proto::ItemOperationWrapper::kCursorInfo: {
        if (localFeed_) return false;
        const auto& c = op.cursor_info();
        AppSharePack::CursorEntry e;
        // Taken from this model's feed and not from the message, whose feed id can differ for a
        // browser participant (see CreateOperationWrapper).
        e.feedIndex = feed_.index;
        // The sharer's floats: one out of the 32-bit range (or NaN) would not convert.
        e.x = AppSharePack::Coordinate(c.x());
        e.y = AppSharePack::Coordinate(c.y());
        e.state = c.has_state() ? int32_t(c.state()) : 9999;
        links_.showCursor(feed_.owner, e);
        return false;
    }
    default: return false;
    }
}

void CAnnotationModel::ToItemLine(const CAnnotationLine& line, proto::ItemLine& out) {
    ToId(line.id, *out.mutable_id());
    out.mutable_position()->set_x(line.position.x);
    out.mutable_position()->set_y(line.position.y);
    out.set_z_order(line.zOrder);
    for (const auto& p : line.points) {
        auto* q = out.add_points();
        q->set_x(p.x);
        q->set_y(p.y);
    }
    out.set_color(line.color);
    // Sent as unsigned and cast back in FromItemLine, so even a negative width survives the round
    // trip.
    out.set_width(uint32_t(line.width));
    out.set_line_option(line.lineFlag);
    out.set_baked_in(line.bakedIn);
}

void CAnnotationModel::ToItemText(const CAnnotationText& text, proto::ItemText& out) {
    ToId(text.id, *out.mutable_id());
    out.mutable_position()->set_x(text.position.x);
    out.mutable_position()->set_y(text.position.y);
    out.set_z_order(text.zOrder);
    out.set_color(text.color);
    out.set_text(Utf8(text.text));
    out.set_font_size(text.fontSize);
    out.set_text_option(proto::ItemText::ItemTextOption(text.textValue));
    out.set_baked_in(text.bakedIn);
}

// Applies no bound to the number of points; both callers shorten the message first. The creator's
// z-order is kept, except that one that is not a number is replaced.
std::shared_ptr<CAnnotationLine> CAnnotationModel::FromItemLine(const proto::ItemLine& in) {
    auto line = std::make_shared<CAnnotationLine>(FromId(in.id()), AnnotationPoint{in.position().x(), in.position().y()},
                                                  StackingOrder(in.z_order()));
    line->points.reserve(size_t(in.points_size()));
    for (const auto& p : in.points()) line->points.push_back({p.x(), p.y()});
    line->color = in.color();
    line->width = int32_t(in.width());
    line->lineFlag = in.line_option();
    line->bakedIn = in.baked_in();
    return line;
}

std::shared_ptr<CAnnotationText> CAnnotationModel::FromItemText(const proto::ItemText& in) {
    // Null tells the caller to leave the item out. The length is not limited here; the callers run
    // CapText on the result.
    if (!ValidUtf8(in.text())) return nullptr;
    auto text = std::make_shared<CAnnotationText>(FromId(in.id()), AnnotationPoint{in.position().x(), in.position().y()},
                                                  StackingOrder(in.z_order()));
    text->color = in.color();
    text->text = Utf16(in.text());
    text->fontSize = in.font_size();
    text->textValue = int32_t(in.text_option());
    text->bakedIn = in.baked_in();
    return text;
}

}  // namespace zmt::appshare::annotation
