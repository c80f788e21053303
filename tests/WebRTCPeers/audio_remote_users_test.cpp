// What the audio service does for the other people in a call, over the real engine and a
// private sound server: two peers play 440 Hz and 660 Hz into our one speaker, and each one's
// playout volume moves that tone alone, by the slider's gain (0 silences it); the remote
// window's volume control reaches the service through the hooks the program registers. The
// microphone switch asks a peer that takes media messages to change its feed, and nobody
// else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "MediaService/Audio/zumiAudioLevels.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "PeerHarness.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "support/PrivateDeviceSettings.h"
#include "support/PulseRig.h"
#include "support/TestFolders.h"

namespace peertest {
namespace {

int RemoteUsersDeviceIndex(AudioDeviceModule& adm, const std::string& wanted) {
    for (int16_t i = 0, n = adm.RecordingDevices(); i < n; ++i) {
        char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
        if (adm.RecordingDeviceName(i, name, guid) == 0 && wanted == guid) return i;
    }
    return -1;
}

// One peer: its own device module recording its tone, a connection of its own factory that
// sends it, and our connection (of the program's engine) that receives it.
struct TonePeer {
    UID user;
    int tone = 0;
    scoped_refptr<AudioDeviceModule> adm;
    scoped_refptr<PeerConnectionFactoryInterface> factory;
    std::unique_ptr<Peer> out, in;
    scoped_refptr<AudioTrackInterface> track;
    // Our connection's remote track of the peer's tone.
    scoped_refptr<AudioTrackInterface> received;
};

class AudioRemoteUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spk"), 0);
        ASSERT_GE(rig.AddNullSink("room"), 0);
        ASSERT_GE(rig.AddRemapSource("quiet", "room.monitor"), 0);
        ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
        ASSERT_GE(rig.AddSineSource("mic660", 660), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spk"));
        ASSERT_TRUE(rig.SetDefaultSource("quiet"));
        // The tone peers share this process's capture processing, which the service's start
        // sets from the main microphone's settings: with it off, gain control leaves their
        // levels alone.
        ASSERT_TRUE(settings.Ok());
        SetMicrophoneAudioProcessing(0, false);
        InitWebrtc();
        ASSERT_TRUE(g_peerConnectionFactory && g_audioDeviceModule);
        RegisterAudioServiceHooks();
        ZumiAudioService::StartService();
        service = ZumiAudioService::Instance();
        ASSERT_TRUE(service);
        service->StartVoiceEngine(ZumiAudioService::PurposeMeeting);
        ASSERT_TRUE(service->FlushForTesting());
    }
    void TearDown() override {
        for (auto& p : peers) {
            if (p->out && p->out->pc) p->out->pc->Close();
            if (p->in && p->in->pc) p->in->pc->Close();
            if (p->adm) p->adm->Terminate();
        }
        if (g_webrtcSignalingThread)
            g_webrtcSignalingThread->BlockingCall([&] {
                for (auto& p : peers)
                    for (Peer* side : {p->out.get(), p->in.get()})
                        if (side) {
                            side->pc = nullptr;
                            side->addedStreams.clear();
                            side->addedTracks.clear();
                        }
            });
        for (auto& p : peers) p->track = nullptr, p->factory = nullptr, p->adm = nullptr;
        peers.clear();
        spk.reset();
        RemoteParticipantHooks::Set({});
        if (service) service->StopService();
        service.reset();
        CleanupWebrtc();
    }

    // The peer's tone reaches our engine as one remote track of the user, with a channel.
    TonePeer* AddPeer(const UID& user, int tone, const std::string& mic) {
        auto p = std::make_unique<TonePeer>();
        p->user = user;
        p->tone = tone;
        p->adm = CreatePulseAudioDeviceModule();
        Thread* signaling = g_webrtcSignalingThread.get();
        p->factory = CreatePeerConnectionFactory(g_webrtcNetworkThread.get(), g_webrtcWorkerThread.get(), signaling,
                                                 nullptr, p->adm);
        EXPECT_TRUE(p->factory);
        if (!p->factory) return nullptr;
        p->out = std::make_unique<Peer>("out", &w, signaling);
        p->in = std::make_unique<Peer>("in", &w, signaling);
        p->out->other = p->in.get();
        p->in->other = p->out.get();
        PeerConnectionInterface::RTCConfiguration config;
        config.loopback_only = true;
        auto po = p->factory->CreatePeerConnectionOrError(config, PeerConnectionDependencies(p->out.get()));
        auto pi = g_peerConnectionFactory->CreatePeerConnectionOrError(config, PeerConnectionDependencies(p->in.get()));
        EXPECT_TRUE(po.ok() && pi.ok());
        if (!po.ok() || !pi.ok()) return nullptr;
        p->out->pc = po.MoveValue();
        p->in->pc = pi.MoveValue();
        p->track = p->factory->CreateAudioTrack("mic-" + mic, p->factory->CreateAudioSource(AudioOptions()).get());
        EXPECT_TRUE(p->out->pc->AddTrack(p->track, {"stream-" + mic}).ok());
        TonePeer* raw = p.get();
        peers.push_back(std::move(p));
        EXPECT_TRUE(Negotiate(*raw->out, *raw->in));
        const int index = RemoteUsersDeviceIndex(*raw->adm, mic);
        EXPECT_GE(index, 0) << mic;
        EXPECT_EQ(raw->adm->SetRecordingDevice(static_cast<uint16_t>(index)), 0);
        EXPECT_EQ(raw->adm->InitRecording(), 0);
        EXPECT_EQ(raw->adm->StartRecording(), 0);
        scoped_refptr<AudioTrackInterface> received;
        EXPECT_TRUE(w.WaitFor([&] {
            if (raw->in->addedStreams.empty()) return false;
            auto tracks = raw->in->addedStreams.front()->GetAudioTracks();
            if (tracks.empty()) return false;
            received = tracks.front();
            return true;
        })) << "the tone's stream reached our connection";
        if (!received) return nullptr;
        raw->received = received;
        service->CreateChannelForUser(user.id(), AUDIO_CHANNEL_WEBRTC);
        service->AddRemoteAudioTrack(user.id(), received);
        EXPECT_TRUE(service->FlushForTesting());
        return raw;
    }

    bool Negotiate(Peer& offerer, Peer& answerer) {
        Thread* signaling = g_webrtcSignalingThread.get();
        auto create = [&](Peer& p, bool offer) {
            scoped_refptr<CreateProbe> probe(new RefCountedObject<CreateProbe>(&w, signaling));
            if (offer)
                p.pc->CreateOffer(probe.get(), {});
            else
                p.pc->CreateAnswer(probe.get(), {});
            EXPECT_TRUE(w.WaitFor([&] { return probe->Done(); }));
            return probe;
        };
        auto apply = [&](Peer& p, bool local, std::unique_ptr<SessionDescriptionInterface> desc) {
            scoped_refptr<SetProbe> probe(new RefCountedObject<SetProbe>(&w, signaling));
            if (local)
                p.pc->SetLocalDescription(probe.get(), desc.release());
            else
                p.pc->SetRemoteDescription(probe.get(), desc.release());
            EXPECT_TRUE(w.WaitFor([&] { return probe->Done(); }));
            return !probe->failed;
        };
        auto copy = [](const SessionDescriptionInterface& d) {
            std::string text;
            d.ToString(&text);
            return CreateSessionDescription(d.GetType(), text, nullptr);
        };
        auto offer = create(offerer, true);
        if (offer->failed || !offer->result) return false;
        auto remoteOffer = copy(*offer->result);
        if (!apply(offerer, true, std::move(offer->result)) || !apply(answerer, false, std::move(remoteOffer)))
            return false;
        signaling->BlockingCall([&] { offerer.FlushCandidates(); });
        auto answer = create(answerer, false);
        if (answer->failed || !answer->result) return false;
        auto remoteAnswer = copy(*answer->result);
        if (!apply(answerer, true, std::move(answer->result)) || !apply(offerer, false, std::move(remoteAnswer)))
            return false;
        signaling->BlockingCall([&] { answerer.FlushCandidates(); });
        return true;
    }

    // The tone's level over the last half second at our speaker.
    double Heard(int tone) {
        auto last = spk->Last(24000);
        return last.size() < 24000 ? -120.0 : zumi_test::GoertzelDbfs(last, tone);
    }
    // The tone's level once two half seconds one after the other agree within half a dB
    // (the far side's encoder and our jitter buffer settle first); nullopt if it never does.
    std::optional<double> Settled(int tone) {
        double before = Heard(tone);
        for (int round = 0; round < 40; ++round) {
            const size_t mark = spk->Count() + 24000;
            if (!w.WaitFor([&] { return spk->Count() >= mark; }, 10s)) return std::nullopt;
            const double now = Heard(tone);
            if (std::abs(now - before) < 0.5) return now;
            before = now;
        }
        return std::nullopt;
    }

    Waiter w;
    zumi_test::PrivateDeviceSettings settings;
    zumi_test::PulseRig rig;
    std::shared_ptr<ZumiAudioService> service;
    std::vector<std::unique_ptr<TonePeer>> peers;
    std::unique_ptr<zumi_test::PulseRig::Recorder> spk;
};

TEST_F(AudioRemoteUsersTest, EachPeersVolumeMovesItsOwnToneByTheSlidersGain) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer a loaded machine's playout falls behind real time and leaves gaps,
    // so the tones' levels never hold; the gains are measured in the AddressSanitizer build.
    GTEST_SKIP() << "tone levels are measured in the AddressSanitizer build";
#endif
    const UID alice("alice", "zumi.com", "desk"), carol("carol", "zumi.com", "desk");
    spk = std::make_unique<zumi_test::PulseRig::Recorder>(rig, "spk.monitor");
    ASSERT_TRUE(spk->Ok());
    TonePeer* a = AddPeer(alice, 440, "mic440");
    TonePeer* c = AddPeer(carol, 660, "mic660");
    ASSERT_TRUE(a && c);
    ASSERT_TRUE(w.WaitFor([&] { return Heard(440) > -30 && Heard(660) > -30; }, 30s))
        << "440 Hz " << Heard(440) << " dBFS, 660 Hz " << Heard(660) << " dBFS";
    EXPECT_EQ(service->GetUserVolume(alice.id()), -1) << "nobody chose a volume yet";
    // Unity gain before any choice: the reference of each tone.
    const std::optional<double> ref440 = Settled(440), ref660 = Settled(660);
    ASSERT_TRUE(ref440 && ref660) << "the tones never settled";
    const std::map<int, double> reference = {{440, *ref440}, {660, *ref660}};

    // The remote window's slider reaches the service through the program's hooks.
    RegisterRemoteParticipantAudio();
    const auto hooks = RemoteParticipantHooks::Get();
    ASSERT_TRUE(hooks.setVolume && hooks.getVolume);
    struct Row {
        int aliceVolume, carolVolume;
    };
    const Row table[] = {{15, 30}, {30, 15}, {0, 30}, {30, 0}, {20, 10}, {30, 30}};
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << "alice " << row.aliceVolume << ", carol " << row.carolVolume);
        hooks.setVolume(alice, row.aliceVolume);
        hooks.setVolume(carol, row.carolVolume);
        ASSERT_TRUE(service->FlushForTesting());
        EXPECT_EQ(hooks.getVolume(alice), row.aliceVolume);
        EXPECT_EQ(hooks.getVolume(carol), row.carolVolume);
        // Each tone at its reference moved by its own gain; a volume of 0 is silence.
        auto expected = [&](int tone, int volume) {
            return volume == 0 ? -200.0 : reference.at(tone) + 20 * std::log10(ZumiConvertAudioLevel(volume));
        };
        auto near = [&](int tone, int volume) {
            const double heard = Heard(tone);
            return volume == 0 ? heard < -60 : std::abs(heard - expected(tone, volume)) < 3.0;
        };
        EXPECT_TRUE(w.WaitFor([&] { return near(440, row.aliceVolume) && near(660, row.carolVolume); }, 10s))
            << "440 Hz " << Heard(440) << " dBFS (want " << expected(440, row.aliceVolume) << "), 660 Hz "
            << Heard(660) << " dBFS (want " << expected(660, row.carolVolume) << ")";
    }
}

// Envelopes of media messages that reach us, decoded.
class RemoteUsersMediaMessages : public ZumiProtobufProcessorInterface {
public:
    int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) override {
        zumi::media::proto::MediaMessage message;
        if (!message.ParseFromString(envelope->data())) return 0;
        std::lock_guard g(lock);
        received.emplace_back(sender, message);
        return 0;
    }
    std::vector<std::pair<ZumiNetUID, zumi::media::proto::MediaMessage>> Received() {
        std::lock_guard g(lock);
        return received;
    }
    std::mutex lock;
    std::vector<std::pair<ZumiNetUID, zumi::media::proto::MediaMessage>> received;
};

// Every message that would go to the bridge for a peer without a connection.
class RemoteUsersBridge : public ZumiProtoBufConference {
public:
    bool IsUserEndpointActive(ZumiNetUID) override { return true; }
    void SendEndpointMessage(const std::string&, const std::vector<ZumiNetUID>& recipients,
                             const std::string&) override {
        std::lock_guard g(lock);
        sent.push_back(recipients);
    }
    size_t Count() {
        std::lock_guard g(lock);
        return sent.size();
    }
    std::mutex lock;
    std::vector<std::vector<ZumiNetUID>> sent;
};

// A conference participant whose direct call ends as its bridge track arrives: the call's end
// takes its channel away first, so the track is added silent. The channels it is given again
// (the own transport while the meeting is not yet on the bridge, then the bridge) make it heard;
// it stayed silent for the rest of the meeting.
TEST_F(AudioRemoteUsersTest, ATrackAddedWhileItsUserHadNoChannelPlaysOnceTheUserIsMovedOntoTheBridge) {
    const UID dave("dave", "zumi.com", "bot");
    TonePeer* d = AddPeer(dave, 440, "mic440");
    ASSERT_TRUE(d && d->received);
    ASSERT_TRUE(d->received->enabled());
    service->RemoveRemoteAudioTrack(dave.id(), d->received);
    service->StopSendingAudioToUser(dave.id());
    service->AddRemoteAudioTrack(dave.id(), d->received);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_FALSE(service->HasChannel(dave.id()));
    EXPECT_FALSE(d->received->enabled()) << "nobody is heard without a channel";
    service->CreateChannelForUser(dave.id(), AUDIO_CHANNEL_ZUMI);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_FALSE(d->received->enabled()) << "the own transport carries no WebRTC track";
    service->MoveUserToChannel(dave.id(), AUDIO_CHANNEL_JITSI_BROADCAST);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(d->received->enabled());
}

TEST_F(AudioRemoteUsersTest, TheMicrophoneSwitchAsksOnlyAPeerThatTakesMediaMessages) {
    // We stand in for the peer that takes media messages (our own client does); a peer
    // whose address describes no client takes none, and would be reached through the bridge.
    const UID self("alice", "zumi.example", "desk");
    const UID stranger("bob", "zumi.example", "desk");
    UID::SetMyself(self);
    auto manager = std::make_unique<ZumiNetworkManager>();
    ZumiNetworkManager::ConnectLocalUser(self);
    ASSERT_TRUE(w.WaitFor([&] {
        auto c = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
        return c && c->IsConnected();
    }));
    RemoteUsersMediaMessages messages;
    manager->SetProtobufProcessor(kZumiProtobufMedia, &messages);
    auto bridge = std::make_shared<RemoteUsersBridge>();
    ZumiHookSlot<ZumiProtoBufConference>::Set(bridge);
    for (const UID& u : {self, stranger}) service->CreateChannelForUser(u.id(), AUDIO_CHANNEL_WEBRTC);
    MicState offered;
    offered.mics = {{3, "Stethoscope"}, {2, "Desk mic"}};
    for (const UID& u : {self, stranger}) service->RemoteMicStateUpdate(u.id(), offered);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_EQ(service->GetRemoteMicState(stranger.id()).mics, offered.mics);
    EXPECT_TRUE(service->GetRemoteMicState(UID("nobody", "zumi.example", "desk").id()).mics.empty());

    RegisterRemoteParticipantAudio();
    const auto hooks = RemoteParticipantHooks::Get();
    ASSERT_TRUE(hooks.switchActiveMic);
    // The switch to the external microphone takes the first offered feed; back is feed 0.
    struct Step {
        bool external;
        uint32_t feed;
    };
    const Step steps[] = {{true, 2}, {false, 0}};
    size_t expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.external ? "external" : "normal"));
        hooks.switchActiveMic(stranger, step.external);
        hooks.switchActiveMic(self, step.external);
        ++expected;
        ASSERT_TRUE(w.WaitFor([&] { return messages.Received().size() >= expected; }));
        const auto got = messages.Received().back();
        EXPECT_EQ(got.first, self.id());
        ASSERT_TRUE(got.second.has_microphone_select());
        EXPECT_EQ(got.second.microphone_select().id(), step.feed);
    }
    // A user who offers nothing is not asked to switch to an external microphone.
    MicState none;
    service->RemoteMicStateUpdate(self.id(), none);
    hooks.switchActiveMic(self, true);
    hooks.switchActiveMic(self, false);
    ASSERT_TRUE(w.WaitFor([&] { return messages.Received().size() >= expected + 1; }));
    EXPECT_EQ(messages.Received().back().second.microphone_select().id(), 0u);
    EXPECT_EQ(messages.Received().size(), expected + 1);
    EXPECT_EQ(bridge->Count(), 0u) << "the stranger was asked";

    ZumiHookSlot<ZumiProtoBufConference>::Set(nullptr);
    ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufMedia);
    manager->Shutdown();
    ZumiNetSetOwnUID(0);
    UID::SetMyself(UID());
}


// A WAV file's format and its samples; false when it is not a complete 16-bit PCM file (the
// header's sizes must match what the file holds).
bool ReadWav(const std::string& path, int* rate, int* channels, std::vector<int16_t>* samples) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return v;
    };
    const uint32_t dataBytes = le(40, 4);
    if (le(4, 4) != 36 + dataBytes || dataBytes != bytes.size() - 44 || le(20, 2) != 1 || le(34, 2) != 16) return false;
    *channels = int(le(22, 2));
    *rate = int(le(24, 4));
    samples->resize(dataBytes / 2);
    std::memcpy(samples->data(), bytes.data() + 44, dataBytes);
    return *channels > 0 && *rate > 0;
}

// A local recording over the real audio path: each participant's received voice goes into a
// file of their own while the recording runs, and the stop closes every file complete.
TEST_F(AudioRemoteUsersTest, ALocalRecordingWritesEachParticipantsVoiceIntoAFileOfTheirOwn) {
    const UID carol("carol", "zumi.com", "desk"), dave("dave", "zumi.com", "bot");
    TonePeer* c = AddPeer(carol, 440, "mic440");
    TonePeer* d = AddPeer(dave, 660, "mic660");
    ASSERT_TRUE(c && d);
    zumi_test::TempFolder folder("zumi-recording");
    RegisterRecordingAudio();
    struct Restore {
        ~Restore() {
            ZumiRecordingService::SetEnvironmentForTesting(std::nullopt);
            ZumiRecordingAudioHooks::Set({});
        }
    } restore;
    // Only the meeting's users are the test's; the recorders and the audio service are the
    // program's own.
    ZumiRecordingService::Environment own;
    own.recordingDisallowed = [] { return false; };
    own.meetingUsers = [&] { return std::vector<UID>{carol, dave}; };
    ZumiRecordingService::SetEnvironmentForTesting(own);
    ZumiRecordingService::StartService();
    auto recording = ZumiRecordingService::Instance();
    ASSERT_TRUE(recording);
    recording->StartRecording((folder.path() + "/meeting.wav").c_str());
    EXPECT_TRUE(recording->IsRecording());
    const auto files = recording->RecordingFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(carol), folder.path() + "/meeting_carol.wav");
    EXPECT_EQ(files.at(dave), folder.path() + "/meeting_dave.wav");
    // Two seconds of each voice reach its file (a stereo 48 kHz block is 384 kB of that).
    for (const auto& [user, path] : files)
        EXPECT_TRUE(w.WaitFor(
            [&, &path = path] {
                std::error_code ec;
                return std::filesystem::file_size(path, ec) > 200000 && !ec;
            },
            30s))
            << path;
    recording->StopRecording();
    EXPECT_FALSE(recording->IsRecording());
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(service->RecordedUsersForTesting().empty());
    for (const auto& [user, tone, other] : {std::tuple{carol, 440, 660}, std::tuple{dave, 660, 440}}) {
        SCOPED_TRACE(user.account_name());
        int rate = 0, channels = 0;
        std::vector<int16_t> samples;
        ASSERT_TRUE(ReadWav(files.at(user), &rate, &channels, &samples));
        // The last half second of the first channel: the participant's own tone, not the other's.
        std::vector<int16_t> mono;
        for (size_t i = 0; i < samples.size(); i += size_t(channels)) mono.push_back(samples[i]);
        ASSERT_GT(mono.size(), size_t(rate / 2));
        std::vector<int16_t> last(mono.end() - rate / 2, mono.end());
        const double own = zumi_test::GoertzelDbfs(last, tone, rate), heardOther = zumi_test::GoertzelDbfs(last, other, rate);
        EXPECT_GT(own, -40.0);
        EXPECT_GT(own - heardOther, 20.0) << "own " << own << " other " << heardOther;
    }
    recording->StopService();
}

}  // namespace
}  // namespace peertest
