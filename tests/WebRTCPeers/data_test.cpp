// Data channels between loopback peers: order, integrity, and sending when closed.
#include <gst/gst.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <string>
#include <thread>

#include "LayerLog.h"
#include "PeerHarness.h"
#include "PeerRelay.h"
#include "Platform/Debugger.h"
#include "support/ProcStat.h"

namespace peertest {
namespace {

class DataFixture : public PeerFixture {
protected:
    // Both ends of an open channel made by a.
    bool Open(const std::string& label, const DataChannelInit& init, scoped_refptr<DataChannelInterface>* local,
              scoped_refptr<DataChannelInterface>* remote) {
        return Open(*a, *b, label, init, local, remote);
    }
    // Both ends of an open channel made by from, towards to.
    bool Open(Peer& from, Peer& to, const std::string& label, const DataChannelInit& init,
              scoped_refptr<DataChannelInterface>* local, scoped_refptr<DataChannelInterface>* remote) {
        auto made = from.pc->CreateDataChannelOrError(label, &init);
        if (!made.ok()) return false;
        *local = made.value();
        if (!from.pc->local_description() && !Negotiate(from, to)) return false;
        if (!w.WaitFor([&] {
                std::lock_guard g(w.lock());
                for (auto& c : to.remoteChannels)
                    if (c->label() == label) return true;
                return false;
            }))
            return false;
        signaling->BlockingCall([&] {
            for (auto& c : to.remoteChannels)
                if (c->label() == label) *remote = c;
        });
        return w.WaitFor([&] { return (*local)->state() == DataChannelInterface::kOpen; });
    }
};

TEST_F(DataFixture, TenThousandOrderedMessagesArriveInOrderByteExact) {
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("ordered", DataChannelInit(), &local, &remote));
    EXPECT_TRUE(local->reliable());
    ChannelProbe probe(&w);
    probe.Watch(remote);
    const int count = 10000 / kMessageScale;
    auto message = [](int i) {
        std::string m = std::to_string(i) + ":";
        for (int k = 0; k < 1 + i % 97; ++k) m.push_back(static_cast<char>((i * 31 + k) & 0xff));
        return m;
    };
    for (int i = 0; i < count; ++i) {
        // Paced by what is still buffered, so the transport's queue never overflows.
        ASSERT_TRUE(w.WaitFor([&] { return local->buffered_amount() < 1024 * 1024; })) << i << " never left";
        ASSERT_TRUE(local->Send(DataBuffer(message(i), true))) << i;
    }
    ASSERT_TRUE(w.WaitForCount([&] { return probe.Count(); }, count)) << probe.Count() << " of " << count;
    EXPECT_EQ(probe.Count(), static_cast<size_t>(count));
    probe.Unwatch();
    for (int i = 0; i < count; ++i) ASSERT_EQ(probe.messages[i], message(i)) << i;
    // Text goes as text.
    ChannelProbe back(&w);
    back.Watch(local);
    ASSERT_TRUE(remote->Send(DataBuffer("hello")));
    ASSERT_TRUE(w.WaitFor([&] { return back.Count() == 1; }));
    back.Unwatch();
    EXPECT_EQ(back.messages[0], "hello");
}

TEST_F(DataFixture, UnorderedWithoutRetransmitsCorruptsNothing) {
    DataChannelInit init;
    init.ordered = false;
    init.maxRetransmits = 0;
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("realtime", init, &local, &remote));
    EXPECT_FALSE(local->reliable());
    EXPECT_FALSE(local->ordered());
    EXPECT_EQ(local->maxRetransmitsOpt(), 0);
    ChannelProbe probe(&w);
    probe.Watch(remote);
    const int count = 500 / kMessageScale;
    auto message = [](int i) {
        std::string m(200 + i % 300, '\0');
        for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<char>((i + k * 7) & 0xff);
        return std::to_string(i) + "|" + m;
    };
    for (int i = 0; i < count; ++i) {
        // Paced as the ordered case: a full send buffer refuses the message instead.
        ASSERT_TRUE(w.WaitFor([&] { return local->buffered_amount() < 1024 * 1024; })) << i << " never left";
        ASSERT_TRUE(local->Send(DataBuffer(message(i), true))) << i;
    }
    // Nothing is sent again on this channel, so a busy machine may lose any message, the
    // end mark too: the mark goes out again until one arrives, a bounded number of times.
    auto ended = [&] {
        std::lock_guard g(w.lock());
        for (const auto& m : probe.messages)
            if (m == "end") return true;
        return false;
    };
    for (int tries = 0; tries < 20 && !ended(); ++tries) {
        ASSERT_TRUE(local->Send(DataBuffer("end", true)));
        w.WaitFor(ended, 1s);
    }
    ASSERT_TRUE(ended()) << "no end mark arrived";
    probe.Unwatch();
    // What arrives is intact; and loss is the exception, not the rule.
    size_t intact = 0;
    for (auto& m : probe.messages) {
        if (m == "end") continue;
        const int i = std::stoi(m.substr(0, m.find('|')));
        ASSERT_GE(i, 0);
        ASSERT_LT(i, count);
        EXPECT_EQ(m, message(i));
        ++intact;
    }
    EXPECT_GE(intact, size_t(count / 2)) << "of " << count;
}

// A peer that offers a data channel opens it once SCTP is up, as a video bridge does; an offer
// of b's made before that keeps the channel's section where it was and follows once the
// channel arrives (the media stack would leave the section out and then abort the program on
// the section after it).
TEST_F(DataFixture, AnOfferMadeBeforeThePeersChannelOpensKeepsItsSectionAndFollowsTheChannel) {
    // No candidate crosses until the end: nothing connects, so no channel can open.
    signaling->BlockingCall([&] { a->other = b->other = nullptr; });
    auto audio = factory->CreateAudioTrack("mic-a", factory->CreateAudioSource(AudioOptions()).get());
    ASSERT_TRUE(a->pc->AddTrack(audio, {"stream-a"}).ok());
    DataChannelInit init;
    auto channel = a->pc->CreateDataChannelOrError("bridge", &init);
    ASSERT_TRUE(channel.ok()) << channel.error().message();
    const auto exchange = [&](Peer& offerer, Peer& answerer) {
        auto offer = Create(offerer, true);
        ASSERT_FALSE(offer->failed) << offer->error.message();
        auto remote = Copy(*offer->result);
        ASSERT_FALSE(Apply(offerer, true, std::move(offer->result))->failed);
        ASSERT_FALSE(Apply(answerer, false, std::move(remote))->failed);
        auto answer = Create(answerer, false);
        ASSERT_FALSE(answer->failed) << answer->error.message();
        auto back = Copy(*answer->result);
        ASSERT_FALSE(Apply(answerer, true, std::move(answer->result))->failed);
        ASSERT_FALSE(Apply(offerer, false, std::move(back))->failed);
    };
    exchange(*a, *b);
    // a's camera comes after the channel's section.
    auto camera = factory->CreateVideoTrack(scoped_refptr<AdaptedVideoTrackSource>(
                                                new RefCountedObject<AdaptedVideoTrackSource>()),
                                            "camera-a");
    ASSERT_TRUE(a->pc->AddTrack(camera, {"stream-a"}).ok());
    exchange(*a, *b);

    auto share = factory->CreateVideoTrack(
        scoped_refptr<AdaptedVideoTrackSource>(new RefCountedObject<AdaptedVideoTrackSource>()), "share-b");
    ASSERT_TRUE(b->pc->AddTrack(share, {"stream-b"}).ok());
    scoped_refptr<CreateProbe> offer(new RefCountedObject<CreateProbe>(&w, signaling.get()));
    b->pc->CreateOffer(offer.get(), {});
    signaling->BlockingCall([&] {
        a->other = b.get();
        b->other = a.get();
        a->FlushCandidates();
        b->FlushCandidates();
    });
    ASSERT_TRUE(w.WaitFor([&] { return offer->Done(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(offer->failed) << offer->error.message();
    const auto& contents = offer->result->description()->contents;
    ASSERT_EQ(contents.size(), 4u);
    EXPECT_EQ(contents[1].media_description()->type, MEDIA_TYPE_DATA);
    EXPECT_EQ(contents[3].media_description()->type, MEDIA_TYPE_VIDEO);
    // The rest of the exchange goes through, and the channel carries a message.
    auto remote = Copy(*offer->result);
    ASSERT_FALSE(Apply(*b, true, std::move(offer->result))->failed);
    ASSERT_FALSE(Apply(*a, false, std::move(remote))->failed);
    auto answer = Create(*a, false);
    ASSERT_FALSE(answer->failed) << answer->error.message();
    auto back = Copy(*answer->result);
    ASSERT_FALSE(Apply(*a, true, std::move(answer->result))->failed);
    ASSERT_FALSE(Apply(*b, false, std::move(back))->failed);
    ASSERT_TRUE(w.WaitFor([&] { return channel.value()->state() == DataChannelInterface::kOpen; }));
    EXPECT_TRUE(channel.value()->Send(DataBuffer("after")));
}

// A channel made on a connection that is up opens at once, and the other side may speak on it
// before the maker has registered an observer (a bridge greets the channel as it opens): what
// came then reaches the observer once there is one, in order, before what comes later.
TEST_F(DataFixture, MessagesBeforeTheObserverWaitForIt) {
    scoped_refptr<DataChannelInterface> first, firstRemote;
    ASSERT_TRUE(Open("first", DataChannelInit(), &first, &firstRemote));
    ChannelProbe mark(&w);
    mark.Watch(first);
    scoped_refptr<DataChannelInterface> greeted, greeter;
    ASSERT_TRUE(Open("greeted", DataChannelInit(), &greeted, &greeter));
    ASSERT_TRUE(greeter->Send(DataBuffer("hello")));
    ASSERT_TRUE(greeter->Send(DataBuffer("again")));
    // Sent once the two have left b, on the same association: once it is here, so are they.
    ASSERT_TRUE(w.WaitFor([&] { return greeter->buffered_amount() == 0; }));
    ASSERT_TRUE(firstRemote->Send(DataBuffer("mark")));
    ASSERT_TRUE(w.WaitFor([&] { return mark.Count() == 1; }));
    ChannelProbe probe(&w);
    probe.Watch(greeted);
    ASSERT_TRUE(greeter->Send(DataBuffer("later")));
    ASSERT_TRUE(w.WaitFor([&] { return probe.Count() == 3; })) << probe.Count();
    probe.Unwatch();
    EXPECT_EQ(probe.messages, (std::vector<std::string>{"hello", "again", "later"}));
    // The control: a channel whose observer came first hears only what follows.
    mark.Unwatch();
    EXPECT_EQ(mark.messages, std::vector<std::string>{"mark"});
}

TEST_F(DataFixture, SendOnAClosedChannelIsFalse) {
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("closing", DataChannelInit(), &local, &remote));
    ChannelProbe probe(&w);
    probe.Watch(remote);
    local->Close();
    ASSERT_TRUE(w.WaitFor([&] { return local->state() == DataChannelInterface::kClosed; }));
    EXPECT_FALSE(local->Send(DataBuffer("after close")));
    ASSERT_TRUE(w.WaitFor([&] { return remote->state() == DataChannelInterface::kClosed; }));
    EXPECT_FALSE(remote->Send(DataBuffer("after close")));
    probe.Unwatch();
    EXPECT_GE(probe.stateChanges.load(), 1);
}

// What leaves the send buffer is told to the observer: sent in one burst, so the media
// stack's notices of the amount run together, the amounts told still add up to every byte.
TEST_F(DataFixture, BufferedAmountChangesAddUpToWhatWasSent) {
    struct SentProbe : ChannelProbe {
        using ChannelProbe::ChannelProbe;
        void OnBufferedAmountChange(uint64_t sent) override { total += sent; }
        std::atomic<uint64_t> total{0};
    };
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("bulk", DataChannelInit(), &local, &remote));
    SentProbe probe(&w);
    probe.Watch(local);
    const size_t size = 64 * 1024;
    const int count = 16;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(local->Send(DataBuffer(std::string(size, static_cast<char>('a' + i)), true)));
    }
    EXPECT_TRUE(w.WaitFor([&] { return probe.total.load() == size * count; })) << probe.total.load();
    probe.Unwatch();
}

// The threads the media stack starts for connections' ICE, named after their element
// ("webrtcbin12:ice"). A name past 15 characters is refused by the kernel, and the thread
// keeps its maker's: from the hundredth element of a program on, they cannot be told.
size_t DataIceThreads() {
    size_t count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("webrtcbin", 0) != 0) continue;
        const size_t digits = name.find_first_not_of("0123456789", 9);
        if (digits != std::string::npos && name.compare(digits, 2, ":i") == 0) ++count;
    }
    return count;
}

// A connection closed and let go lets go of everything the media stack made for it: its
// ICE agent and that agent's threads and sockets end, however many calls the program makes.
TEST_F(DataFixture, AClosedConnectionLetsGoOfItsIceThreads) {
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("short", DataChannelInit(), &local, &remote));
    // Those of connections other cases of this program left behind are not this case's.
    const size_t before = DataIceThreads();
    if (before < 2) GTEST_SKIP() << "this program made too many connections to tell their ICE threads by name";
    local = nullptr;
    remote = nullptr;
    for (auto* p : {a.get(), b.get()}) {
        p->pc->Close();
        p->pc = nullptr;
    }
    signaling->BlockingCall([&] {
        a->remoteChannels.clear();
        b->remoteChannels.clear();
    });
    EXPECT_TRUE(w.WaitForUnlocked([&] { return DataIceThreads() + 2 <= before; }, 30s))
        << DataIceThreads() << " of " << before << " still run";
}

// Both relay through a coturn of the test's, which is then stopped: the path freezes and
// the peer is gone without a word. Each fixture its own ports: ctest runs the cases, and the
// liveness relays, side by side.
template <int Port>
class DataVanishOn : public DataFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay.Ready()) << "coturn (turnserver) does not serve: " << relay.Output();
        DataFixture::SetUp();
    }
    PeerConnectionInterface::RTCConfiguration Configuration() override {
        PeerConnectionInterface::RTCConfiguration config;
        config.loopback_only = true;
        RelayOnlyThrough(config, relay);
        return config;
    }
    void TearDown() override {
        kill(relay.Pid(), SIGCONT);
        DataFixture::TearDown();
    }

    // kill() returns before the relay has stopped, and a packet it is relaying then still
    // gets through: the path is frozen once the relay reads stopped.
    bool Frozen() const {
        const auto stat = zumi_test::ReadProcStat(relay.Pid());
        return stat && stat->State() == 'T';
    }

    zumiproc::RelayServer relay{Port};
};
using DataVanishFixture = DataVanishOn<3880>;
using DataUnconfirmedFixture = DataVanishOn<4080>;

// Closing while a channel still has much to send to a peer that has gone: the transport's
// send buffer stays full, its sending thread waits for room that never comes, and the close
// must still end (stopping the pipeline used to wait on that thread for good).
TEST_F(DataVanishFixture, ClosingEndsWhileAChannelWaitsForRoomTowardsAGonePeer) {
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("stuck", DataChannelInit(), &local, &remote));
    kill(relay.Pid(), SIGSTOP);
    const size_t size = 64 * 1024;
    const int count = 64;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(local->Send(DataBuffer(std::string(size, 'q'), true))) << i;
    // The first messages have left for the transport, the rest wait behind them.
    ASSERT_TRUE(w.WaitFor([&] { return local->buffered_amount() < size * (count - 1); }));
    EXPECT_GT(local->buffered_amount(), 0u);
    auto closed = std::async(std::launch::async, [&] { a->pc->Close(); });
    if (closed.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "closing the connection never ended";
        std::fflush(stdout);
        std::_Exit(1);  // the stuck close cannot be undone; the program ends with the failure
    }
}

// A close the peer can never confirm (the path froze before it was asked) does not leave
// the channel closing for good: it reads closed, and its observer is told, once the peer
// has had its time.
TEST_F(DataUnconfirmedFixture, ACloseThePeerCannotConfirmReadsClosedAfterItsTime) {
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("unconfirmed", DataChannelInit(), &local, &remote));
    ChannelProbe probe(&w);
    probe.Watch(local);
    kill(relay.Pid(), SIGSTOP);
    ASSERT_TRUE(w.WaitFor([&] { return Frozen(); }, 10s)) << "the relay did not stop";
    const auto asked = std::chrono::steady_clock::now();
    local->Close();
    EXPECT_FALSE(local->Send(DataBuffer("after close")));
    ASSERT_TRUE(w.WaitFor([&] { return local->state() == DataChannelInterface::kClosed; }, 40s))
        << int(local->state());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_GE(took, 9s) << took.count() << " ms; the peer reads " << int(remote->state());
    EXPECT_GE(probe.stateChanges.load(), 2);  // closing, then closed
    probe.Unwatch();
}

// Channels negotiated by the application meet on the id both ends ask for, without
// announcing themselves, when made before the first exchange; once the data transport
// exists the media stack cannot take such an id, and the layer refuses it with an error.
TEST_F(DataFixture, NegotiatedChannelsMeetOnTheRequestedId) {
    DataChannelInit init;
    init.negotiated = true;
    init.id = 42;
    auto mine = a->pc->CreateDataChannelOrError("agreed", &init);
    auto theirs = b->pc->CreateDataChannelOrError("agreed", &init);
    ASSERT_TRUE(mine.ok()) << mine.error().message();
    ASSERT_TRUE(theirs.ok()) << theirs.error().message();
    EXPECT_EQ(mine.value()->id(), 42);
    EXPECT_EQ(theirs.value()->id(), 42);
    ChannelProbe probe(&w);
    probe.Watch(theirs.value());
    ASSERT_TRUE(Negotiate(*a, *b));
    ASSERT_TRUE(w.WaitFor([&] { return mine.value()->state() == DataChannelInterface::kOpen; }));
    ASSERT_TRUE(mine.value()->Send(DataBuffer("over 42")));
    ASSERT_TRUE(w.WaitFor([&] { return probe.Count() == 1; }));
    probe.Unwatch();
    signaling->BlockingCall([&] {
        EXPECT_EQ(probe.messages[0], "over 42");
        EXPECT_TRUE(b->remoteChannels.empty());
    });
    // Refused by the layer with the reason, before the media stack's assertions.
    const std::pair<int, RTCErrorType> refused[] = {{43, RTCErrorType::UNSUPPORTED_OPERATION},
                                                    {-1, RTCErrorType::INVALID_RANGE},
                                                    {65535, RTCErrorType::INVALID_RANGE}};
    for (auto [id, type] : refused) {
        init.id = id;
        auto late = a->pc->CreateDataChannelOrError("late", &init);
        EXPECT_EQ(late.error().type(), type) << id;
    }
}

// An observer may go as soon as UnregisterObserver returns, called on any thread while
// messages arrive.
TEST_F(DataFixture, AnObserverMayGoOnceUnregisteredWhileMessagesArrive) {
    scoped_refptr<DataChannelInterface> local, remote;
    ASSERT_TRUE(Open("flood", DataChannelInit(), &local, &remote));
    for (int i = 0; i < 100; ++i) {
        auto probe = std::make_unique<ChannelProbe>(&w);
        probe->Watch(remote);
        // A burst: the first message lets the probe go, the others are still on their way.
        for (int k = 0; k < 50; ++k) ASSERT_TRUE(local->Send(DataBuffer(std::string(64, 'm'), true)));
        ASSERT_TRUE(w.WaitFor([&] { return probe->Count() > 0; })) << i;
        remote->UnregisterObserver();
        probe.reset();  // a call still under way would reach it now
    }
}

// webrtcbin picks each data transport's SCTP association id with g_random_int, and the
// process keeps a single map of associations by id. Reseeding GLib's generator with a fixed
// number whenever a connection adds its transport's receiving bin, right before that pick,
// makes two connections pick one id: both data links must still carry every message, both
// ways and at once.
gboolean ReseedOnTransport(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count >= 2 && g_strcmp0(G_OBJECT_TYPE_NAME(g_value_get_object(&values[1])), "TransportReceiveBin") == 0)
        g_random_set_seed(20261220);
    return TRUE;
}

TEST_F(DataFixture, TwoConnectionsDrawingTheSameAssociationIdBothCarryEveryMessage) {
    struct Hook {
        guint signal = g_signal_lookup("element-added", GST_TYPE_BIN);
        gulong id = g_signal_add_emission_hook(signal, 0, ReseedOnTransport, nullptr, nullptr);
        ~Hook() { g_signal_remove_emission_hook(signal, id); }
    } hook;
    Peer c("c", &w, signaling.get()), d("d", &w, signaling.get());
    c.other = &d;
    d.other = &c;
    // The second pair goes before its peers do, whatever the case's end.
    struct Closer {
        Peer* peers[2];
        Thread* signaling;
        ~Closer() {
            for (Peer* p : peers)
                if (p->pc) p->pc->Close();
            for (Peer* p : peers) p->pc = nullptr;
            signaling->BlockingCall([&] {
                for (Peer* p : peers) p->remoteChannels.clear();
            });
        }
    } closer{{&c, &d}, signaling.get()};
    auto pc = factory->CreatePeerConnectionOrError(Configuration(), PeerConnectionDependencies(&c));
    auto pd = factory->CreatePeerConnectionOrError(Configuration(), PeerConnectionDependencies(&d));
    ASSERT_TRUE(pc.ok() && pd.ok());
    c.pc = pc.MoveValue();
    d.pc = pd.MoveValue();

    scoped_refptr<DataChannelInterface> ends[2][2];  // [link][offerer, answerer]
    ASSERT_TRUE(Open(*a, *b, "first", DataChannelInit(), &ends[0][0], &ends[0][1]));
    ASSERT_TRUE(Open(c, d, "second", DataChannelInit(), &ends[1][0], &ends[1][1])) << "the second link never opened";

    const int count = 400 / kMessageScale;
    auto message = [](int link, int side, int i) {
        std::string m = std::to_string(link) + "/" + std::to_string(side) + "/" + std::to_string(i) + ":";
        m.append(1 + (i * 13) % 700, static_cast<char>('a' + (link * 2 + side + i) % 26));
        return m;
    };
    std::unique_ptr<ChannelProbe> probes[2][2];
    for (int link = 0; link < 2; ++link)
        for (int side = 0; side < 2; ++side) {
            probes[link][side] = std::make_unique<ChannelProbe>(&w);
            probes[link][side]->Watch(ends[link][1 - side]);
        }
    for (int i = 0; i < count; ++i)
        for (int link = 0; link < 2; ++link)
            for (int side = 0; side < 2; ++side) {
                auto& from = ends[link][side];
                ASSERT_TRUE(w.WaitFor([&] { return from->buffered_amount() < 256 * 1024; }))
                    << "link " << link << " side " << side << ": message " << i << " never left";
                ASSERT_TRUE(from->Send(DataBuffer(message(link, side, i), true))) << link << "/" << side << "/" << i;
            }
    for (int link = 0; link < 2; ++link)
        for (int side = 0; side < 2; ++side) {
            auto& probe = *probes[link][side];
            ASSERT_TRUE(w.WaitForCount([&] { return probe.Count(); }, count))
                << "link " << link << " side " << side << ": " << probe.Count() << " of " << count;
            probe.Unwatch();
            ASSERT_EQ(probe.messages.size(), size_t(count));
            for (int i = 0; i < count; ++i) ASSERT_EQ(probe.messages[i], message(link, side, i)) << link << side << i;
        }
    for (auto& link : ends)
        for (auto& end : link) EXPECT_EQ(end->state(), DataChannelInterface::kOpen);
}

// Connections closed while their peer's messages pour in on several channels: the packets
// that reach the SCTP decoder as the pipeline stops must not find its streams' pads gone
// (GStreamer 1.22's decoder then asserts, or makes pads again on a stopping element).
TEST_F(DataFixture, ConnectionsClosedWhileMessagesPourInEndCleanly) {
    const int rounds = 12;
    const char* labels[] = {"pour 1", "pour 2", "pour 3"};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        Peer c("c", &w, signaling.get()), d("d", &w, signaling.get());
        c.other = &d;
        d.other = &c;
        scoped_refptr<DataChannelInterface> local[3], remote[3];
        std::unique_ptr<ChannelProbe> probes[3];
        std::atomic<bool> stop{false};
        std::thread flood;
        // Whatever the round's end: the flood stops, then both connections go (before the
        // channels the flood uses).
        struct Closer {
            Peer* peers[2];
            Thread* signaling;
            std::atomic<bool>* stop;
            std::thread* flood;
            ~Closer() {
                *stop = true;
                if (flood->joinable()) flood->join();
                for (Peer* p : peers)
                    if (p->pc) p->pc->Close();
                for (Peer* p : peers) p->pc = nullptr;
                signaling->BlockingCall([&] {
                    for (Peer* p : peers) p->remoteChannels.clear();
                });
            }
        } closer{{&c, &d}, signaling.get(), &stop, &flood};
        auto pc = factory->CreatePeerConnectionOrError(Configuration(), PeerConnectionDependencies(&c));
        auto pd = factory->CreatePeerConnectionOrError(Configuration(), PeerConnectionDependencies(&d));
        ASSERT_TRUE(pc.ok() && pd.ok());
        c.pc = pc.MoveValue();
        d.pc = pd.MoveValue();
        // Unreliable, so a send never waits for room and the flood goes on to the end.
        DataChannelInit init;
        init.ordered = false;
        init.maxRetransmits = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Open(c, d, labels[i], init, &local[i], &remote[i])) << labels[i];
            probes[i] = std::make_unique<ChannelProbe>(&w);
            probes[i]->Watch(remote[i]);
        }
        flood = std::thread([&] {
            const std::string message(300, 'p');
            while (!stop)
                for (auto& channel : local)
                    if (channel->buffered_amount() < 64 * 1024) channel->Send(DataBuffer(message, true));
        });
        for (auto& probe : probes) ASSERT_TRUE(w.WaitFor([&] { return probe->Count() > 20; }));
        for (auto& probe : probes) probe->Unwatch();
        // Closed with the packets still arriving; the sending side notices later.
        d.pc->Close();
        EXPECT_EQ(d.pc->signaling_state(), PeerConnectionInterface::kClosed);
    }
}

// The SCTP encoders made in the process while one is held, as the media stack adds them.
class EncoderCatch {
public:
    EncoderCatch() { id_ = g_signal_add_emission_hook(Signal(), 0, Hook, this, nullptr); }
    ~EncoderCatch() {
        g_signal_remove_emission_hook(Signal(), id_);
        for (GstElement* e : encoders_) gst_object_unref(e);
    }
    std::vector<GstElement*> Encoders() {
        std::lock_guard g(lock_);
        return encoders_;
    }

private:
    static guint Signal() { return g_signal_lookup("element-added", GST_TYPE_BIN); }
    static gboolean Hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        if (count < 2) return TRUE;
        auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "sctpenc") == 0) {
            auto* self = static_cast<EncoderCatch*>(data);
            std::lock_guard g(self->lock_);
            self->encoders_.push_back(GST_ELEMENT(gst_object_ref(element)));
        }
        return TRUE;
    }
    gulong id_ = 0;
    std::mutex lock_;
    std::vector<GstElement*> encoders_;
};

// How a data link dies, as the SCTP encoder tells it: the error it posts when its association
// fails (the peer's abort, or retransmissions that never got through), or the end of an
// association that was up.
enum class LinkEnd { kError, kEnded };

class DataLinkEndTest : public DataFixture, public ::testing::WithParamInterface<LinkEnd> {};

// The channels of a link that died read closed and refuse to send, and their observer is told,
// instead of taking messages that vanish; the error is told once.
TEST_P(DataLinkEndTest, ChannelsOfADeadLinkCloseAndRefuseToSend) {
    EncoderCatch caught;
    LayerLog log;
    scoped_refptr<DataChannelInterface> local, remote, second, secondRemote;
    ASSERT_TRUE(Open("doomed", DataChannelInit(), &local, &remote));
    ASSERT_TRUE(Open("doomed too", DataChannelInit(), &second, &secondRemote));
    ASSERT_TRUE(local->Send(DataBuffer("still up")));
    // a makes its data transport (with the offer) before b does (with the answer).
    const auto encoders = caught.Encoders();
    ASSERT_EQ(encoders.size(), 2u);
    GstElement* encoder = encoders[0];
    ChannelProbe probe(&w);
    probe.Watch(local);
    for (int i = 0; i < 2; ++i) {
        if (GetParam() == LinkEnd::kError) {
            GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "Could not write");
            gst_element_post_message(encoder, gst_message_new_error(GST_OBJECT(encoder), error,
                                                                    "SCTP association went into error state"));
            g_error_free(error);
        } else {
            g_signal_emit_by_name(encoder, "sctp-association-established", FALSE);
        }
    }
    ASSERT_TRUE(w.WaitFor([&] { return local->state() == DataChannelInterface::kClosed; }));
    ASSERT_TRUE(w.WaitFor([&] { return second->state() == DataChannelInterface::kClosed; }));
    EXPECT_TRUE(w.WaitFor([&] { return probe.stateChanges.load() >= 1; }));
    EXPECT_FALSE(local->Send(DataBuffer("into the void")));
    EXPECT_FALSE(second->Send(DataBuffer("into the void", true)));
    probe.Unwatch();
    EXPECT_EQ(log.Count("the data link died"), 1u) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Ends, DataLinkEndTest, ::testing::Values(LinkEnd::kError, LinkEnd::kEnded),
                         [](const auto& info) { return info.param == LinkEnd::kError ? "Error" : "Ended"; });

// A channel the application still holds once the media stack's threads have ended (the engine
// went while a transport held on to it): closing it, which hands a check to the signaling
// thread, reaches no thread that is gone. Beside it the same close while the threads run,
// which reads closed.
TEST_F(DataFixture, AChannelHeldPastTheStacksThreadsClosesWithoutReachingThem) {
    for (const bool threadsGone : {false, true}) {
        SCOPED_TRACE(threadsGone ? "the threads have ended" : "the threads run");
        scoped_refptr<DataChannelInterface> local, remote;
        ASSERT_TRUE(Open(threadsGone ? "held-after" : "held", DataChannelInit(), &local, &remote));
        if (!threadsGone) {
            local->Close();
            EXPECT_TRUE(w.WaitFor([&] { return local->state() == DataChannelInterface::kClosed; }));
            continue;
        }
        a->pc->Close();
        b->pc->Close();
        a->pc = nullptr;
        b->pc = nullptr;
        signaling->BlockingCall([&] {
            for (Peer* p : {a.get(), b.get()}) p->remoteChannels.clear();
        });
        remote = nullptr;
        factory = nullptr;
        factoryB = nullptr;
        signaling.reset();
        worker.reset();
        network.reset();
        // The close hands its delayed check to the signaling thread, which has gone: dropped.
        local->Close();
        local = nullptr;
    }
}

}  // namespace
}  // namespace peertest
