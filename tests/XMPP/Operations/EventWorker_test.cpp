// The event worker and the visitor's defaults, on a session that is never connected: the
// events are queued by the test. Order on the worker thread, a message that keeps its place
// while its sender is looked up, failing events, the end of the worker, the disconnection
// notices and the classes of received messages.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Platform/Clock.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using namespace XMPP;

constexpr char kDomain[] = "zumi.example";

// What the visitor saw, in order, with the thread of each.
struct Trace {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    std::vector<std::string> threads;

    void Add(const std::string& what) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back(what);
            threads.push_back(name);
        }
        changed.notify_all();
    }
    bool WaitFor(const std::string& what, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, limit, [&] { return std::find(seen.begin(), seen.end(), what) != seen.end(); });
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
};

class RecordingVisitor : public XMPPEventVisitorInterface {
public:
    RecordingVisitor(std::weak_ptr<Processor> processor, std::shared_ptr<Trace> trace)
        : XMPPEventVisitorInterface(std::move(processor)), trace_(std::move(trace)) {}
    using XMPPEventVisitorInterface::operator();
    int operator()(const NewStreamEvent&) override { return 0; }
    int operator()(const PresenceRecv&) override { return 0; }
    int operator()(const MessageEventRecv&) override { return 0; }
    int operator()(const ChatStateRecv&) override { return 0; }
    int MessageRecvHook(const MessageRecv& m, MessageClass c) override {
        trace_->Add("message " + m.messageId + " class " + std::to_string(c) + (m.priority.present ? " priority" : ""));
        return 0;
    }
    int ReceiveMarker(const ChatMarkerRecv& m) override {
        trace_->Add("marker " + m.markedId);
        return 0;
    }
    int ReactionsRecvHook(const ReactionsRecv&) override { return 0; }
    int PinnedMessagesRecvHook(const PinnedMessagesRecv&) override { return 0; }
    int PublishedPinnedMessageRecvHook(const PublishedPinnedMessageRecv&) override { return 0; }
    int RetractedPinnedMessageRecvHook(const RetractedPinnedMessageRecv&) override { return 0; }

private:
    std::shared_ptr<Trace> trace_;
};

MessageRecv Chat(const std::string& from, const std::string& id, const std::string& body = "hello") {
    MessageRecv m;
    m.type = kMessageChat;
    m.peer = from.find('@') == std::string::npos ? UID("", from) : UID(from.substr(0, from.find('@')), kDomain);
    m.body = body;
    m.messageId = id;
    return m;
}

FunctionEvent Note(std::shared_ptr<Trace> trace, std::string what) {
    return FunctionEvent{[trace, what] { trace->Add(what); }};
}

// A worker on a session that never connects; the senders named "slow" are looked up until the
// test answers, everyone else is known at once.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CurrentXmppDomain();
        SetCurrentXmppDomain(kDomain);
        xmppWorker::SetVisitorFactory([trace = trace_](std::weak_ptr<Processor> p) {
            return std::make_unique<RecordingVisitor>(std::move(p), trace);
        });
        xmppWorker::SetResolverForTesting(
            [this](const std::string& account, const std::string&, std::function<void(bool)> done) {
                if (account != "slow") return done(true);
                std::lock_guard<std::mutex> g(lookupsLock_);
                lookups_.push_back(std::move(done));
            });
        VisitorServices::Set({});
        session_ = std::make_shared<State>(std::string("alice@") + kDomain, "pw", "pc", "Zumi", false);
        worker_ = std::make_unique<xmppWorker>(std::make_shared<Processor>(session_));
        worker_->Start();
    }
    void TearDown() override {
        if (worker_) End();
        xmppWorker::SetVisitorFactory(nullptr);
        xmppWorker::SetResolverForTesting(nullptr);
        VisitorServices::Set(VisitorServices::Defaults());
        SetCurrentXmppDomain(saved_);
    }
    void Push(Event e) { session_->Events().Push(std::move(e)); }
    void End() {
        Push(TerminationEvent{});
        worker_->Join();
        worker_.reset();
    }
    // Answers the oldest waiting look-up from a thread of its own.
    void AnswerLookup(bool found) {
        std::function<void(bool)> done;
        {
            std::lock_guard<std::mutex> g(lookupsLock_);
            ASSERT_FALSE(lookups_.empty());
            done = std::move(lookups_.front());
            lookups_.erase(lookups_.begin());
        }
        std::thread([done, found] { done(found); }).join();
    }
    size_t WaitingLookups() {
        std::lock_guard<std::mutex> g(lookupsLock_);
        return lookups_.size();
    }

    std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
    std::shared_ptr<State> session_;
    std::unique_ptr<xmppWorker> worker_;
    std::mutex lookupsLock_;
    std::vector<std::function<void(bool)>> lookups_;

private:
    std::string saved_;
};

TEST_F(WorkerTest, AMessageWhoseSenderIsLookedUpKeepsItsPlaceAndEverythingRunsOnTheWorkerInOrder) {
    Push(Chat("known@x", "m1"));
    Push(Chat("slow@x", "m2"));
    Push(Note(trace_, "a"));
    Push(Chat("known@x", "m3"));
    Push(Chat("slow@x", "m4"));
    Push(Note(trace_, "b"));
    // Nothing behind the waiting message is visited.
    ASSERT_TRUE(trace_->WaitFor("message m1 class 0"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(trace_->Seen(), std::vector<std::string>{"message m1 class 0"});
    ASSERT_EQ(WaitingLookups(), 1u);
    AnswerLookup(true);
    ASSERT_TRUE(trace_->WaitFor("message m3 class 0"));
    // Held again by the second unknown sender, answered "unknown": still delivered.
    for (int i = 0; i < 500 && WaitingLookups() == 0; ++i) std::this_thread::sleep_for(10ms);
    AnswerLookup(false);
    ASSERT_TRUE(trace_->WaitFor("b"));
    EXPECT_EQ(trace_->Seen(), (std::vector<std::string>{"message m1 class 0", "message m2 class 0", "a",
                                                        "message m3 class 0", "message m4 class 0", "b"}));
    std::lock_guard<std::mutex> g(trace_->lock);
    // The kernel keeps 15 characters of a thread's name.
    for (const auto& name : trace_->threads) EXPECT_EQ(name, std::string("XMPPClientWorker").substr(0, 15));
}

TEST_F(WorkerTest, FailingEventsAreLoggedAndTheEndVisitsEverythingQueuedBeforeIt) {
    zumi_test::LogCapture log;
    Push(Note(trace_, "first"));
    Push(FunctionEvent{[] { throw std::runtime_error("broken event"); }});
    Push(FunctionEvent{});  // no callable
    Push(Chat("slow@x", "waiting"));
    Push(Note(trace_, "behind"));
    ASSERT_TRUE(trace_->WaitFor("first"));
    // The end does not wait for the look-up: the message goes out unresolved, then the rest.
    End();
    Push(Note(trace_, "after the end"));
    EXPECT_EQ(trace_->Seen(), (std::vector<std::string>{"first", "message waiting class 0", "behind"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("XMPPClientWorker: Unhandled exception broken event"), std::string::npos) << text;
    EXPECT_NE(text.find("XMPPClientWorker: Unhandled exception bad_function_call"), std::string::npos) << text;
    EXPECT_NE(text.find("TerminationException in XMPPClientWorker"), std::string::npos);
    EXPECT_NE(text.find("message waiting from "), std::string::npos);
    // A late answer finds nobody waiting.
    AnswerLookup(true);
    EXPECT_EQ(trace_->Seen().size(), 3u);
}

// The visitor's defaults, called directly with the program's services replaced.
class VisitorDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CurrentXmppDomain();
        SetCurrentXmppDomain(kDomain);
        VisitorServices s;
        s.showMessage = [this](const std::string& text, const std::string& title) { shown_.push_back(title + ": " + text); };
        s.logout = [this](bool clear, bool remove) { logouts_.push_back({clear, remove}); };
        s.tcpTextReceived = [this](const std::string& account, const std::string& body) {
            tcp_.push_back(account + ":" + body);
        };
        VisitorServices::Set(s);
    }
    void TearDown() override {
        VisitorServices::Set(VisitorServices::Defaults());
        SetCurrentXmppDomain(saved_);
    }
    std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
    RecordingVisitor visitor_{std::weak_ptr<Processor>(), trace_};
    std::vector<std::string> shown_, tcp_;
    std::vector<std::pair<bool, bool>> logouts_;

private:
    std::string saved_;
};

TEST_F(VisitorDefaultsTest, DisconnectionsTellTheUserAndSignOutDeletingDataOnlyForARemovedAccount) {
    const struct {
        uint32_t reason;
        const char* text;  // null: an ordinary disconnection, nothing happens
        bool deleteData;
    } rows[] = {
        {0, nullptr, false},
        {3, nullptr, false},
        {4, "Your user account was deleted.", true},
        {5, "The user was logged in more than once on the same device. Please try to login again.", false},
        {6, "There are too many logins of this user account at the same time. Please try to login again.", false},
        {7, "You were kicked from the server due to a policy violation.", false},
        {8, "There was an unrecognized stream error.", false},
        {9, nullptr, false},
    };
    for (const auto& row : rows) {
        shown_.clear();
        logouts_.clear();
        visitor_(DisconnectionEvent{row.reason});
        if (!row.text) {
            EXPECT_TRUE(shown_.empty() && logouts_.empty()) << row.reason;
            continue;
        }
        EXPECT_EQ(shown_, std::vector<std::string>{std::string("Zumi Login: ") + row.text}) << row.reason;
        EXPECT_EQ(logouts_, (std::vector<std::pair<bool, bool>>{{row.deleteData, row.deleteData}})) << row.reason;
    }
}

TEST_F(VisitorDefaultsTest, MessagesAreClassedByWhatOnlyTheServiceMayClaimAndExpiredAlertsAreDropped) {
    // The clock stands half a second into a second: "w3" expires at the start of the current
    // second, which counts as not yet expired; no second can pass while the table runs.
    const int64_t nowMs = 1'800'000'000'500;
    zplat::SetSystemClockForTesting([nowMs] { return nowMs * 10000; });
    struct RealClockAgain {
        ~RealClockAgain() { zplat::SetSystemClockForTesting(nullptr); }
    } realClockAgain;
    auto message = [&](const std::string& from, const std::string& id, const std::string& subject,
                       const std::string& thread, bool carbon, int64_t expiryMs) {
        MessageRecv m = Chat(from, id);
        m.subject = subject;
        m.thread = thread;
        m.carbon = carbon;
        if (expiryMs) m.priority = MessagePriorityInfo{true, 20, expiryMs};
        return m;
    };
    const struct {
        MessageRecv m;
        const char* seen;  // null: dropped
    } rows[] = {
        {message(kDomain, "w1", "systemmessage", "waitingRoom", false, 0), "message w1 class 3"},
        {message(kDomain, "w2", "systemmessage", "waitingRoom", false, nowMs - 1000), nullptr},
        {message(kDomain, "w3", "systemmessage", "waitingRoom", false, nowMs / 1000 * 1000), "message w3 class 3 priority"},
        {message(kDomain, "s1", "systemmessage", "", false, 0), "message s1 class 2"},
        {message(kDomain, "z1", "", "zumisys", false, 0), "message z1 class 1"},
        {message("bob@x", "c1", "", "", false, 0), "message c1 class 0"},
        {message("bob@x", "o1", "", "", true, 0), "message o1 class 5"},
        // A contact cannot speak for the service, nor raise a priority alert.
        {message("mallory@x", "f1", "systemmessage", "waitingRoom", false, nowMs - 1000), "message f1 class 0"},
        {message("mallory@x", "f2", "", "zumisys", false, nowMs + 60000), "message f2 class 0"},
        // A patient of the user's clinic platforms speaks for its waiting room, and only there.
        {message("pa+ann@x", "p1", "systemmessage", "waitingRoom", false, nowMs + 60000), "message p1 class 3 priority"},
        {message("pa+ann@x", "p2", "systemmessage", "", false, 0), "message p2 class 0"},
        {message("pa+ann@x", "p3", "", "zumisys", false, 0), "message p3 class 0"},
        {message("pa+ann@x", "p4", "systemmessage", "waitingRoom", true, 0), "message p4 class 5"},
    };
    VisitorServices services = VisitorServices::Get();
    services.clinicPatient = [](const std::string& account) { return account.rfind("pa+", 0) == 0; };
    VisitorServices::Set(services);
    for (const auto& row : rows) {
        const size_t before = trace_->Seen().size();
        visitor_(row.m);
        const auto seen = trace_->Seen();
        if (!row.seen) {
            EXPECT_EQ(seen.size(), before) << row.m.messageId;
            continue;
        }
        ASSERT_EQ(seen.size(), before + 1) << row.m.messageId;
        EXPECT_EQ(seen.back(), row.seen);
    }
    // An empty body reaches the local API but not the chat windows; a failed send only the log.
    tcp_.clear();
    visitor_(Chat("bob@x", "e1", ""));
    MessageRecv failed = Chat("bob@x", "e2");
    failed.type = kMessageError;
    visitor_(failed);
    EXPECT_EQ(trace_->Seen().size(), std::size(rows) - 1);
    EXPECT_EQ(tcp_, std::vector<std::string>{"bob:"});
}

TEST_F(VisitorDefaultsTest, AMessageIntoTheRoomOnScreenIsReadAtOnceUnlessTheUserSentIt) {
    const auto processor = std::make_shared<Processor>(nullptr);
    RecordingVisitor visitor(processor, trace_);
    const UID savedSelf = UID::myself();
    UID::SetMyself(UID("o'me", kDomain));
    struct SelfAgain {
        UID self;
        ~SelfAgain() { UID::SetMyself(self); }
    } selfAgain{savedSelf};
    std::vector<std::string> sent, forwarded;
    VisitorServices services = VisitorServices::Get();
    services.sendRoomMarker = [&](const std::string& room, const std::string& marker, const std::string& id) {
        sent.push_back("marker " + room + " " + marker + " " + id);
    };
    services.chatUnread = [&](int count, uint64_t timeMs, bool isGroup, const UID& chat) {
        const auto jid = chat.jid();
        sent.push_back("unread " + std::to_string(count) + " " + std::to_string(timeMs) + (isGroup ? " group " : " single ") +
                       (jid ? jid->bare() : std::string("?")));
    };
    services.roomMessage = [&](const GroupChatRoomRecvMessage& m) { forwarded.push_back(m.messageId); };
    VisitorServices::Set(services);

    const uint64_t atMs = 1'800'000'000'000;
    const std::string teamJid = gloox::JID(GroupChatRoomJid("team")).bare();
    const std::string readTeam = "unread 0 " + std::to_string(atMs) + " group " + teamJid;
    const struct {
        const char* open;  // the chat on screen
        bool group, visible;
        const char* room;
        const char* sender;
        bool markable;
        std::vector<std::string> sent;
        bool delayed = false;
    } rows[] = {
        {"team", true, true, "team", "bob", true, {"marker team displayed m", readTeam}},
        {"team", true, true, "team", "bob", false, {readTeam}},
        {"team", true, true, "team", "bob", true, {readTeam}, true},
        {"Team", true, true, "team", "bob", true, {"marker team displayed m", readTeam}},
        // The user's own message, from here or another device, in whatever case the room gives it.
        {"team", true, true, "team", "o\\27me", true, {}},
        {"team", true, true, "team", "O\\27ME", true, {}},
        {"team", true, true, "team", "o\\27mex", true, {"marker team displayed m", readTeam}},
        // Not on screen: another room, the room behind another window, a one-to-one chat of that name.
        {"other", true, true, "team", "bob", true, {}},
        {"team", true, false, "team", "bob", true, {}},
        {"team", false, true, "team", "bob", true, {}},
        {"", true, true, "", "bob", true, {}},
    };
    for (const auto& row : rows) {
        processor->SetCurrentChat("", false);  // the pane tells a chat's kind with a new chat only
        processor->SetCurrentChat(row.open, row.group);
        processor->SetCurrentChatVisible(row.visible);
        sent.clear();
        forwarded.clear();
        GroupChatRoomRecvMessage m;
        m.room = row.room;
        m.sender = row.sender;
        m.body = "hi";
        m.messageId = "m";
        m.markable = row.markable;
        m.delayed = row.delayed;
        m.time = TimeRecordFromMs(atMs);
        visitor(m);
        EXPECT_EQ(sent, row.sent) << row.open << " " << row.sender;
        // The room's windows get every message.
        EXPECT_EQ(forwarded, std::vector<std::string>{"m"}) << row.open << " " << row.sender;
    }
}

}  // namespace
