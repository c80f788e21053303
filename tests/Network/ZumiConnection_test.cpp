#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiNetDebugVars.h"
#include "Network/ZumiNetProcessor.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiTransport.h"
#include "Network/ZumiTurnService.h"
#include "Platform/Clock.h"
#include "Tools/dispatch/scheduler.h"
#include "net_test_fakes.h"

namespace {

class Tracked : public ZumiConnection {
public:
    Tracked(std::atomic<int>& alive, std::shared_ptr<zmt::dispatch::queue> q)
        : ZumiConnection(nullptr, nullptr, std::move(q)), alive_(alive) {
        ++alive_;
    }
    ~Tracked() override { --alive_; }

private:
    std::atomic<int>& alive_;
};

TEST(ZumiConnectionTest, FreedWhenLastReferenceGoes) {
    auto q = std::make_shared<zmt::dispatch::sequential_queue>("test");
    std::atomic<int> alive{0};
    auto* c = new Tracked(alive, q);
    EXPECT_EQ(c->AddRef(), 1);   // previous count
    EXPECT_EQ(c->Release(), 2);
    EXPECT_EQ(alive, 1);
    c->Release();
    EXPECT_EQ(alive, 0);
}

TEST(ZumiConnectionTest, SendThroughForeignTransportAndUnconnected) {
    auto q = std::make_shared<zmt::dispatch::sequential_queue>("test");
    ZumiNetSetOwnUID(7);
    ZumiNetwork network({});
    auto context = std::make_shared<ZumiConnectionContextImpl>(7, "me@x/r");
    auto c = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindOrCreateConnection(context));
    const uint8_t byte = 1;
    EXPECT_EQ(c->SendData(nullptr, &byte, 1, {}), 0);  // not connected yet
    c->Connect();
    ASSERT_TRUE(net_test::WaitFor([&] { return c->IsConnected(); }));
    auto foreign = ZumiAutoRef<ZumiTransportInterface>::Adopt(new ZumiTransportLocal(&network));
    EXPECT_EQ(c->SendData(foreign.get(), &byte, 1, {}), -2);
    EXPECT_EQ(c->GetDescription(), "Local Loopback");
    ZumiNetSetOwnUID(0);
}

// The variables window shows a peer's connection and its live status; a value typed into
// that row never becomes the status, and the row goes with the connection.
TEST(ZumiConnectionTest, ShowsItsStatusInTheVariablesWindow) {
    struct Row {
        std::string type, name;
        std::map<std::string, int32_t*> variables;
    };
    // The registrar outlives this case in the objects that copied it out (a connection of an
    // earlier case let go by its own delayed task unregisters itself whenever that runs), so
    // what it writes to is shared with it rather than in this frame.
    struct Rows {
        std::mutex lock;
        std::map<const void*, Row> rows;
    };
    auto shared = std::make_shared<Rows>();
    std::mutex& lock = shared->lock;
    std::map<const void*, Row>& rows = shared->rows;
    ZumiNetDebugVars vars;
    vars.registerObject = [shared](const void* object, const std::string& type, const std::string& name) {
        std::lock_guard g(shared->lock);
        shared->rows[object].type = type;
        shared->rows[object].name = name;
    };
    vars.addVariable = [shared](const void* object, void* address, const std::string& name, ZumiNetDebugVars::Type) {
        std::lock_guard g(shared->lock);
        shared->rows[object].variables[name] = static_cast<int32_t*>(address);
    };
    vars.unregisterObject = [shared](const void* object) {
        std::lock_guard g(shared->lock);
        shared->rows.erase(object);
    };
    ZumiNetDebugVars::Set(vars);
    ZumiNetSetOwnUID(7);
    // However the test ends, the registrar that points into this frame goes with it.
    struct Cleanup {
        ~Cleanup() {
            ZumiNetDebugVars::Set({});
            ZumiNetSetOwnUID(0);
        }
    } cleanup;
    {
        ZumiNetwork network({});
        auto context = std::make_shared<ZumiConnectionContextImpl>(7, "me@x/r");
        auto c = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindOrCreateConnection(context));
        int32_t* status = nullptr;
        {
            std::lock_guard g(lock);
            ASSERT_TRUE(rows.count(c.get()));
            EXPECT_EQ(rows[c.get()].type, "ZumiConnection");
            status = rows[c.get()].variables["connect status"];
        }
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(*status, 0);
        c->Connect();
        ASSERT_TRUE(net_test::WaitFor([&] { return c->IsConnected(); }));
        EXPECT_EQ(*status, 100);
        *status = 0;  // what the window does with a typed value
        EXPECT_TRUE(c->IsConnected());
        c->Destroy();
        network.RemoveConnection(context);
    }
    // Every row goes, the legacy connection's beside it too.
    ASSERT_TRUE(net_test::WaitFor([&] {
        std::lock_guard g(lock);
        return rows.empty();
    }));
}

// The variables window's rows by type, for as long as it lives.
class VariableRows {
public:
    VariableRows() {
        // Shared with the registrar: an object that copied it out may call it after this goes.
        auto state = state_;
        ZumiNetDebugVars vars;
        vars.registerObject = [state](const void* object, const std::string& type, const std::string&) {
            std::lock_guard g(state->lock);
            state->rows[object] = type;
        };
        vars.addVariable = [](const void*, void*, const std::string&, ZumiNetDebugVars::Type) {};
        vars.unregisterObject = [state](const void* object) {
            std::lock_guard g(state->lock);
            state->rows.erase(object);
        };
        ZumiNetDebugVars::Set(vars);
    }
    ~VariableRows() { ZumiNetDebugVars::Set({}); }
    size_t Count(const std::string& type) {
        std::lock_guard g(state_->lock);
        size_t n = 0;
        for (auto& [object, t] : state_->rows) n += t == type;
        return n;
    }

private:
    struct State {
        std::mutex lock;
        std::map<const void*, std::string> rows;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// However the connection's own teardown and its removal from the network meet, its legacy
// connection (which holds transports of its own) goes with it.
TEST(ZumiNetworkTest, RemovalTakesTheLegacyConnectionApartInEitherOrder) {
    struct Case {
        const char* name;
        bool ownTeardownFirst;  // the connection has let go of its transports before the removal
    };
    for (const Case& c : {Case{"removed while it still lists its transports", false},
                          Case{"removed after its own teardown let them go", true}}) {
        SCOPED_TRACE(c.name);
        VariableRows rows;
        ZumiNetSetOwnUID(7);
        {
            ZumiNetwork network({});
            auto context = std::make_shared<ZumiConnectionContextImpl>(7, "me@x/r");
            auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindOrCreateConnection(context));
            ASSERT_TRUE(connection);
            EXPECT_EQ(rows.Count("ZumiConnectionLegacy"), 1u);
            connection->Connect();
            ASSERT_TRUE(net_test::WaitFor([&] { return connection->IsConnected(); }));
            if (c.ownTeardownFirst) {
                connection->Destroy();
                ASSERT_TRUE(net_test::WaitFor([&] { return connection->HeldTransports().empty(); }));
            }
            network.RemoveConnection(context);
            EXPECT_EQ(network.ConnectionCount(), 0u);
            connection = {};
        }
        ZumiNetSetOwnUID(0);
        EXPECT_TRUE(net_test::WaitFor([&] { return rows.Count("ZumiConnectionLegacy") == 0; }));
        EXPECT_TRUE(net_test::WaitFor([&] { return rows.Count("ZumiConnection") == 0; }));
    }
}

TEST(ZumiNetworkTest, ConcurrentCreationKeepsOneConnection) {
    ZumiNetSetOwnUID(7);
    ZumiNetwork network({});
    for (int round = 0; round < 50; ++round) {
        auto context = std::make_shared<ZumiConnectionContextImpl>(7, "me@x/r");
        std::vector<ZumiConnectionInterface*> got(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = network.FindOrCreateConnection(context); });
        for (auto& t : threads) t.join();
        for (auto* g : got) EXPECT_EQ(g, got[0]);
        auto found = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindConnection(context));
        EXPECT_EQ(found.get(), got[0]);
        for (auto* g : got) g->Release();
        network.RemoveConnection(context);
    }
    EXPECT_EQ(network.ConnectionCount(), 0u);
    ZumiNetSetOwnUID(0);
}

class Blocking : public ZumiNetProcessor {
public:
    Blocking() : ZumiNetProcessor(true) {}
    ~Blocking() override {
        release = true;
        Stop();
    }
    ZumiNetInstrReader* Process(ZumiMessage*) override {
        started = true;
        while (!release) std::this_thread::yield();
        return nullptr;
    }
    std::atomic<bool> started{false}, release{false};
};

std::unique_ptr<ZumiMessage> Message() {
    const uint8_t bytes[] = {1, 2, 3, 43, 7, 0};
    return ZumiMessage::FromPackBytes(nullptr, 0, bytes, sizeof bytes);
}

// Queued messages are owned by the processor; ASan's leak check fails this when they are not freed.
TEST(ZumiNetProcessorTest, DestroyedWithQueuedMessagesFreesThem) {
    auto p = std::make_unique<Blocking>();
    p->Enqueue(Message().release());
    while (!p->started) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) p->Enqueue(Message().release());
    EXPECT_EQ(p->PendingCount(), 5u);
    p.reset();
}

// A received message that counts its own end.
class CountedMessage : public ZumiMessage {
public:
    CountedMessage(int number, std::atomic<int>& freed) : number(number), freed_(freed) {}
    ~CountedMessage() override { ++freed_; }
    const int number;

private:
    std::atomic<int>& freed_;
};

class RecordingProcessor : public ZumiNetProcessor {
public:
    explicit RecordingProcessor(bool deleteAfterProcessing)
        : ZumiNetProcessor(deleteAfterProcessing), keeps_(!deleteAfterProcessing) {}
    ~RecordingProcessor() override { Stop(); }
    ZumiNetInstrReader* Process(ZumiMessage* message) override {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        {
            std::lock_guard lock(mutex);
            order.push_back(static_cast<CountedMessage*>(message)->number);
            // Without delete-after-processing the message is this processor's from here on.
            if (keeps_) kept.emplace_back(message);
        }
        --inside;
        ++processed;
        return nullptr;
    }
    void StopNow() { Stop(); }

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::unique_ptr<ZumiMessage>> kept;
    std::atomic<int> inside{0}, most{0}, processed{0};

private:
    const bool keeps_;
};

// One channel's messages are processed one at a time in arrival order; who frees them after
// Process follows the processor's kind; one handed to a stopped processor is freed at once and
// never processed.
TEST(ZumiNetProcessorTest, InArrivalOrderOneAtATimeAndOwnedAsItsKindSays) {
    constexpr int kMessages = 200;
    for (const bool deleteAfter : {true, false}) {
        SCOPED_TRACE(deleteAfter ? "delete after processing" : "kept by Process");
        std::atomic<int> freed{0};
        RecordingProcessor p(deleteAfter);
        for (int i = 0; i < kMessages; ++i) p.Enqueue(new CountedMessage(i, freed));
        ASSERT_TRUE(net_test::WaitFor([&] { return p.processed == kMessages; }));
        {
            std::lock_guard lock(p.mutex);
            std::vector<int> expected(kMessages);
            for (int i = 0; i < kMessages; ++i) expected[i] = i;
            EXPECT_EQ(p.order, expected);
        }
        EXPECT_EQ(p.most.load(), 1);
        if (deleteAfter) {
            ASSERT_TRUE(net_test::WaitFor([&] { return freed == kMessages; }));
        } else {
            EXPECT_EQ(freed.load(), 0);
            std::lock_guard lock(p.mutex);
            p.kept.clear();
            EXPECT_EQ(freed.load(), kMessages);
        }
        p.StopNow();
        p.Enqueue(new CountedMessage(kMessages, freed));
        EXPECT_EQ(freed.load(), kMessages + 1) << "a stopped processor frees what it is handed";
        EXPECT_EQ(p.processed.load(), kMessages);
    }
}

// A transport that connects only when the test says so, and counts what it is asked to do.
class ManualTransport : public ZumiTransport {
public:
    ManualTransport(int priority, std::vector<ManualTransport*>* started, std::mutex* startedLock)
        : priority_(priority), started_(started), startedLock_(startedLock) {}
    void Connect() override {
        ++connects;
        std::lock_guard g(*startedLock_);
        started_->push_back(this);
    }
    void Disconnect() override {
        ++disconnects;
        SetStatus(kConnectionStatusDisconnected);
    }
    int Send(const uint8_t*, int length, const ZumiSendDescriptor&) override { return length; }
    std::string GetDescription() override { return "Manual " + std::to_string(priority_); }
    int GetKind() override { return kZumiTransportRelay; }
    int GetPriority() override { return priority_; }
    int GetBytesSent() override { return 0; }
    int GetBytesReceived() override { return 0; }
    int GetSendRate() override { return 0; }
    int GetReceiveRate() override { return 0; }
    // The transport's own report, as a real one makes it from its thread.
    void Report(connection_status_enum status) {
        SetStatus(status);
        auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
        if (owner) owner->TransportConnectionStatusChange(this, status);
    }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};

private:
    int priority_;
    std::vector<ManualTransport*>* started_;
    std::mutex* startedLock_;
};

class StatusRecorder : public ZumiConnectionObserverInterface {
public:
    void OnConnectionStatusChange(connection_status_enum status, ConnectionCloseReason reason) override {
        std::lock_guard g(lock);
        changes.emplace_back(status, reason);
    }
    size_t Count() {
        std::lock_guard g(lock);
        return changes.size();
    }
    std::vector<connection_status_enum> Statuses() {
        std::lock_guard g(lock);
        std::vector<connection_status_enum> seen;
        for (auto& [status, reason] : changes) seen.push_back(status);
        return seen;
    }
    std::mutex lock;
    std::vector<std::pair<connection_status_enum, ConnectionCloseReason>> changes;
};

// One peer's connection with transports the test drives, in virtual time: delayed starts and
// the once-a-second worker run when the test moves the clocks on, never by themselves.
class ConnectionRig : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = std::chrono::steady_clock::now();
        zplat::SetSteadyClockForTesting([this] { return base_ + std::chrono::milliseconds(offsetMs_.load()); });
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(1));
        ZumiNetSetClock([this] { return uint32_t(1000 + offsetMs_.load()); });
    }
    void TearDown() override {
        connection->RemoveObserver(&recorder);
        connection->Destroy();
        Drain();
        connection = {};
        ZumiNetSetClock({});
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }
    ManualTransport* Add(int priority) {
        auto* t = new ManualTransport(priority, &started, &startedLock);
        connection->AddTransport(t);
        t->Release();  // the connection holds it now
        return t;
    }
    void Drain() {
        for (int i = 0; i < 3; ++i) queue->submit_packaged([] {}).wait();
    }
    // Moves both clocks to `ms` after the start and waits until the connection's queue has run
    // every task due by then. The scheduler hands a task over up to 1 ms before it is due, so
    // the marker is due 1 ms later than `ms`: everything due by `ms` is handed over before it.
    void AdvanceTo(int64_t ms) {
        auto reached = std::make_shared<std::atomic<bool>>(false);
        const int64_t from = offsetMs_.load();
        zmt::dispatch::mouth(*queue, "test marker").after(std::chrono::milliseconds(ms - from + 1)).submit([reached] {
            *reached = true;
        });
        offsetMs_ = ms;
        ASSERT_TRUE(net_test::WaitFor([&] { return reached->load(); })) << ms;
        Drain();
    }
    std::vector<ManualTransport*> Started() {
        std::lock_guard g(startedLock);
        return started;
    }
    ZumiTransportInterface* Active() {
        auto active = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->GetActiveTransport());
        return active.get();
    }

    std::chrono::steady_clock::time_point base_;
    std::atomic<int64_t> offsetMs_{0};
    std::shared_ptr<zmt::dispatch::sequential_queue> queue =
        std::make_shared<zmt::dispatch::sequential_queue>("com.zumi.test.connection");
    std::shared_ptr<ZumiConnectionContextImpl> context = std::make_shared<ZumiConnectionContextImpl>(9, "peer@x/r");
    ZumiAutoRef<ZumiConnectionInterface> connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(
        new ZumiConnection(nullptr, context, queue));
    StatusRecorder recorder;
    std::mutex startedLock;
    std::vector<ManualTransport*> started;
};

// Transports start highest priority first, one of each priority, 0, 2, 4 and 5 seconds apart.
TEST_F(ConnectionRig, TransportsStartByPriorityOneOfEachTwoSecondsApartAtMostFive) {
    ManualTransport* local = Add(9999);
    ManualTransport* web = Add(6);
    ManualTransport* same = Add(6);
    ManualTransport* legacy = Add(5);
    ManualTransport* relay = Add(4);
    // Of two of one priority the set's first (the lower address) is the one started.
    ManualTransport* tied = std::less<ManualTransport*>()(web, same) ? web : same;
    ManualTransport* skipped = tied == web ? same : web;
    connection->Connect();
    Drain();
    EXPECT_EQ(Started(), (std::vector<ManualTransport*>{local})) << "the highest priority starts at once";
    EXPECT_EQ(connection->GetStatus(), kConnectionStatusConnecting);
    const struct {
        int64_t at;
        std::vector<ManualTransport*> started;
    } steps[] = {
        {1997, {local}},
        {2000, {local, tied}},
        {3997, {local, tied}},
        {4000, {local, tied, legacy}},
        {4997, {local, tied, legacy}},
        {5000, {local, tied, legacy, relay}},
        {20000, {local, tied, legacy, relay}},
    };
    for (const auto& step : steps) {
        AdvanceTo(step.at);
        EXPECT_EQ(Started(), step.started) << step.at;
    }
    EXPECT_EQ(skipped->connects.load(), 0);
    // The one not started is still used once it reports itself connected.
    skipped->Report(kConnectionStatusConnected);
    Drain();
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(Active(), skipped);
}

// A delayed start does nothing once its transport has left the connection or the connection
// is up.
TEST_F(ConnectionRig, ADelayedStartForALeftTransportOrAConnectedPeerDoesNothing) {
    for (const bool connectFirst : {false, true}) {
        SCOPED_TRACE(connectFirst ? "the connection is up first" : "the transport left first");
        ManualTransport* local = Add(9999);
        ManualTransport* web = Add(6);
        ManualTransport* legacy = Add(5);
        const ZumiAutoRef<ZumiTransportInterface> keepWeb(web);  // read after it left
        const int64_t from = offsetMs_.load();
        connection->Connect();
        Drain();
        ASSERT_EQ(Started(), (std::vector<ManualTransport*>{local}));
        if (connectFirst)
            local->Report(kConnectionStatusConnected);
        else
            connection->RemoveTransport(web);
        Drain();
        AdvanceTo(from + 10000);
        EXPECT_EQ(web->connects.load(), 0);
        EXPECT_EQ(legacy->connects.load(), connectFirst ? 0 : 1);
        // The next round starts from nothing.
        connection->Disconnect(false);
        for (auto* t : connection->GetTransports()) {
            connection->RemoveTransport(t);
            t->Release();
        }
        Drain();
        std::lock_guard g(startedLock);
        started.clear();
    }
}

// The active transport is the best connected one; losing it falls back to another connected
// one, and losing every one keeps the connection trying with each transport asked again.
TEST_F(ConnectionRig, TheActiveTransportIsTheBestConnectedOne) {
    ManualTransport* web = Add(6);
    ManualTransport* local = Add(9999);
    connection->AddObserver(&recorder);
    connection->Connect();
    Drain();
    ASSERT_EQ(local->connects.load(), 1);

    struct Step {
        ManualTransport* transport;
        connection_status_enum status;
        ManualTransport* active;  // expected afterwards
        connection_status_enum connection;
    };
    const Step steps[] = {
        {web, kConnectionStatusConnected, web, kConnectionStatusConnected},
        {local, kConnectionStatusConnected, local, kConnectionStatusConnected},  // higher priority takes over
        {web, kConnectionStatusConnected, local, kConnectionStatusConnected},    // lower one does not
        {local, kConnectionStatusDisconnected, web, kConnectionStatusConnected},  // the other still connected
        {web, kConnectionStatusConnecting, nullptr, kConnectionStatusConnecting},
    };
    for (const Step& s : steps) {
        s.transport->Report(s.status);
        Drain();
        EXPECT_EQ(Active(), s.active) << s.transport->GetDescription() << " " << s.status;
        EXPECT_EQ(connection->GetStatus(), s.connection) << s.transport->GetDescription() << " " << s.status;
    }
    // From 100 down to 40 every transport is asked to connect again.
    EXPECT_EQ(local->connects.load(), 2);
    EXPECT_EQ(web->connects.load(), 1);
    // A transport that falls while the connection tries is asked again; the status stays 40.
    web->Report(kConnectionStatusDisconnected);
    Drain();
    EXPECT_EQ(web->connects.load(), 2);
    EXPECT_EQ(connection->GetStatus(), kConnectionStatusConnecting);
    ASSERT_TRUE(net_test::WaitFor([&] { return recorder.Count() >= 3; }));
    EXPECT_EQ(recorder.Statuses(), (std::vector<connection_status_enum>{
                                       kConnectionStatusConnecting, kConnectionStatusConnected,
                                       kConnectionStatusConnecting}));
}

// An attempt that finds no transport in 120 s ends disconnected with the time-out reason.
TEST_F(ConnectionRig, AnAttemptWithoutSuccessEndsAfter120Seconds) {
    ManualTransport* only = Add(6);
    connection->AddObserver(&recorder);
    connection->Connect();
    Drain();
    ASSERT_EQ(only->connects.load(), 1);
    AdvanceTo(ZumiConnection::kConnectTimeoutMs);
    EXPECT_EQ(connection->GetStatus(), kConnectionStatusConnecting) << "120 s is not more than the limit";
    AdvanceTo(ZumiConnection::kConnectTimeoutMs + 1000);
    EXPECT_EQ(connection->GetStatus(), kConnectionStatusDisconnected);
    EXPECT_EQ(static_cast<ZumiConnection*>(connection.get())->GetCloseReason(), kConnectionCloseConnectTimeout);
    EXPECT_EQ(only->disconnects.load(), 1) << "entering 10 disconnects every transport";
    ASSERT_TRUE(net_test::WaitFor([&] { return recorder.Count() == 2; }));
    std::lock_guard g(recorder.lock);
    EXPECT_EQ(recorder.changes[1], std::make_pair(kConnectionStatusDisconnected, kConnectionCloseConnectTimeout));
}

// A graceful close only ends a connection that tries or is up, passing through closing; a hard
// close ends any connection that is not disconnected already.
TEST_F(ConnectionRig, GracefulCloseOnlyFromConnectingOrConnected) {
    ManualTransport* only = Add(6);
    connection->AddObserver(&recorder);
    connection->Disconnect(true);
    Drain();
    EXPECT_EQ(connection->GetStatus(), kConnectionStatusNew);
    connection->Disconnect(false);
    Drain();
    EXPECT_EQ(connection->GetStatus(), kConnectionStatusDisconnected);
    connection->Disconnect(true);
    connection->Disconnect(false);
    Drain();
    connection->Connect();
    Drain();
    ASSERT_EQ(only->connects.load(), 1);
    only->Report(kConnectionStatusConnected);
    Drain();
    ASSERT_TRUE(connection->IsConnected());
    connection->Disconnect(true);
    Drain();
    EXPECT_EQ(connection->GetStatus(), kConnectionStatusDisconnected);
    ASSERT_TRUE(net_test::WaitFor([&] { return recorder.Count() >= 5; }));
    EXPECT_EQ(recorder.Statuses(),
              (std::vector<connection_status_enum>{kConnectionStatusDisconnected, kConnectionStatusConnecting,
                                                   kConnectionStatusConnected, kConnectionStatusClosing,
                                                   kConnectionStatusDisconnected}));
}

TEST(ZumiTransportTest, RateMeter) {
    ZumiRateMeter meter;
    EXPECT_EQ(meter.Rate(1000, 0), 0);
    EXPECT_EQ(meter.Rate(1300, 600), 0);    // within 500 ms: last rate
    EXPECT_EQ(meter.Rate(1600, 600), 1000);  // 600 bytes over 600 ms
    EXPECT_EQ(meter.Rate(1600, 900), 0);     // same millisecond
    EXPECT_EQ(meter.Rate(0xFFFFFFF0u, 0), 0);  // counter went back
    EXPECT_EQ(meter.Rate(0x000002F0u, 1536), 2000);  // across the wrap: 768 ms
}

TEST(ZumiTurnServiceTest, Filters) {
    ZumiTurnService::Reset();
    ZumiTurnService::SetIceServers({{"a", "turn", 3478, 0, "", "", "udp"},
                                    {"b", "turn", 3478, 0, "", "", "tcp"},
                                    {"c", "turns", 443, 0, "", "", "tcp"},
                                    {"d", "stun", 3478, 0, "", "", "udp"},
                                    {"e", "TURN", 3478, 0, "", "", "udp"}});
    ZumiTurnService::SetSwitch(ZumiTurnService::kForceUDP, true);
    ZumiTurnService::SetSwitch(ZumiTurnService::kForceTCP, true);
    auto kept = ZumiTurnService::GetIceServers(false);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].host, "d");
    EXPECT_EQ(kept[1].host, "e");
    EXPECT_EQ(ZumiTurnService::GetFirstTurnServer(), "");
    EXPECT_EQ(ZumiTurnService::GetIceServers(true).size(), 5u);
    ZumiTurnService::SetForcedTURNServer("forced");
    ZumiTurnService::SetIceServers({{"x", "stun", 1, 0, "", "", "udp"}});
    EXPECT_EQ(ZumiTurnService::GetIceServers(true)[0].host, "forced");
    ZumiTurnService::Reset();
}

TEST(ZumiConnectionContextTest, PlatformAndFeatures) {
    ZumiConnectionContextImpl peer(5, "bob@x/r");
    EXPECT_EQ(peer.GetPlatform(), 255);
    EXPECT_FALSE(peer.SupportsFeature("network_p2p_webrtc"));
    peer.SetFeatures({"zumi:p2p:webrtc"});
    EXPECT_TRUE(peer.SupportsFeature("network_p2p_webrtc"));
    EXPECT_FALSE(peer.SupportsFeature("zumi:p2p:webrtc"));
    for (auto [code, os] : std::vector<std::pair<int, std::string>>{{3, "Android"}, {7, "Unknown"}, {0, "Windows"}}) {
        peer.SetPeerPlatform({"1.2", uint8_t(code), 4});
        EXPECT_EQ(peer.GetOs(), os);
        EXPECT_EQ(peer.GetVersion(), "1.2");
    }
}

}  // namespace
