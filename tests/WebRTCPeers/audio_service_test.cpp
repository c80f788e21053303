// The audio service over the real engine and a private sound server: purposes started and
// stopped in any interleaving keep one microphone stream and one speaker stream of ours on
// the server while any purpose is left and none after; the layer in use is named; every
// local id is one entry of the users and a remote user another; the audio channel's packs
// are read and dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "ApplicationLayer/UID/UID.h"
#include "MediaService/Audio/zumiAudioNetProcessor.h"
#include "MediaService/Audio/zumiAudioPacks.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackReader.h"
#include "Tools/Debug/zumiAssert.h"
#include "support/LogCapture.h"
#include "support/PulseRig.h"

namespace {

using Purpose = ZumiAudioService::Purpose;

size_t AudioServiceStreams(const zumi_test::PulseRig& rig, bool playback) {
    auto clients = rig.StreamClients(playback);
    return static_cast<size_t>(std::count(clients.begin(), clients.end(), "zumi"));
}

class AudioServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spkA"), 0);
        ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spkA"));
        ASSERT_TRUE(rig.SetDefaultSource("mic440"));
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
        ZumiAudioService::StartService();
        service = ZumiAudioService::Instance();
        ASSERT_TRUE(service);
    }
    void TearDown() override {
        if (service) service->StopService();
        service.reset();
        CleanupWebrtc();
    }
    zumi_test::LogCapture log;
    zumi_test::PulseRig rig;
    std::shared_ptr<ZumiAudioService> service;
};

TEST_F(AudioServiceTest, InterleavedPurposesKeepOneStreamEachWayWhileAnyIsLeft) {
    struct Step {
        bool start;
        Purpose purpose;
    };
    const std::vector<std::vector<Step>> tables = {
        {{true, Purpose::PurposeMeeting}, {false, Purpose::PurposeMeeting}},
        {{true, Purpose::PurposeAudioSettings}, {true, Purpose::PurposeMeeting}, {false, Purpose::PurposeAudioSettings},
         {false, Purpose::PurposeMeeting}},
        {{true, Purpose::PurposeLocalVideo}, {true, Purpose::PurposeSetupWizard}, {false, Purpose::PurposeLocalVideo},
         {true, Purpose::PurposeLocalVideo}, {false, Purpose::PurposeSetupWizard}, {false, Purpose::PurposeLocalVideo}},
        // A purpose never started, stopped: the engine stays stopped.
        {{false, Purpose::PurposeMeeting}},
    };
    for (size_t t = 0; t < tables.size(); ++t) {
        std::set<int> held;
        for (size_t s = 0; s < tables[t].size(); ++s) {
            SCOPED_TRACE(testing::Message() << "table " << t << " step " << s);
            const Step& step = tables[t][s];
            if (step.start) {
                held.insert(step.purpose);
                service->StartVoiceEngine(step.purpose);
            } else {
                held.erase(step.purpose);
                service->StopVoiceEngine(step.purpose);
            }
            ASSERT_TRUE(service->FlushForTesting());
            const size_t want = held.empty() ? 0 : 1;
            EXPECT_EQ(service->VoiceEngineIsRunning(), !held.empty());
            EXPECT_EQ(service->HasPurposes(), !held.empty());
            EXPECT_TRUE(zumi_test::PulseEventually([&] {
                return AudioServiceStreams(rig, false) == want && AudioServiceStreams(rig, true) == want;
            })) << "microphone streams " << AudioServiceStreams(rig, false) << ", speaker streams "
                << AudioServiceStreams(rig, true) << ", wanted " << want;
        }
    }
    EXPECT_TRUE(log.Has("ZumiAudioService::StopVoiceEngine() - VoiceEngine has already been stopped."));
    EXPECT_TRUE(log.Has("ZumiAudioService::StartVoiceEngine() VoiceEngine is already running."));
    // Our layer is reported by its name, never as unknown.
    EXPECT_TRUE(log.Has("ZumiAudioService::GetAudioDeviceLayer() using kLinuxPulseAudio Audio Layer"));
    EXPECT_FALSE(log.Has("unknown Audio Layer"));
    EXPECT_EQ(service->GetLocalMicState().AudioLayer, zrtc::AudioDeviceModule::kLinuxPulseAudio);
}

TEST_F(AudioServiceTest, NullOwnAndPseudoIdsAreOneLocalEntryARemoteUserAnother) {
    const UID own("alice", "localhost");
    const UID remote("bob", "localhost");
    UID::SetMyself(own);
    const std::vector<UID> ids = {UID(), own, ZumiLocalPseudoUID(), remote};
    for (const UID& uid : ids) service->CreateChannelForUser(uid, AUDIO_CHANNEL_ZUMI);
    ASSERT_TRUE(service->FlushForTesting());
    auto users = service->UsersForTesting();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(users[0].first.Local);
    EXPECT_FALSE(users[1].first.Local);
    EXPECT_EQ(users[1].first.Uid, remote);
    for (const UID& uid : ids) EXPECT_TRUE(service->HasChannel(uid)) << uid.id();
    EXPECT_EQ(users[0].first.ToString().substr(users[0].first.ToString().find(':')), ":<Local User>");
    // The local entry stands for the signed-in user.
    std::vector<UID> expected{own, remote};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(service->UsersWithChannel(), expected);
    // Stopping keeps the entry with no channel.
    service->StopSendingAudioToUser(remote);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_FALSE(service->HasChannel(remote));
    EXPECT_EQ(service->UsersForTesting().size(), 2u);
    UID::SetMyself(UID());
}

// A statistics pack whose record is cut short: its length says more bytes than follow.
class AudioPackCutShort : public ZumiPackAudioDataMisc {
public:
    void Write(const ZumiPackWriter& writer) override {
        writer->WriteUInt8(Kind);
        writer->WriteUInt16(3);
        writer->WriteUInt8(1);
    }
};

std::unique_ptr<ZumiMessage> AudioPackMessage(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    if (buffer->ChunkCount() != 1) return nullptr;
    return ZumiMessage::FromBytes(buffer->ChunkAt(0).bytes.data(), buffer->ChunkAt(0).length);
}

// The audio channel's statistics pack as a peer writes it, read back: records of lengths 0
// and 3 whole, one cut short reported as a broken invariant (logged, nothing stops).
TEST(AudioPacks, StatisticsRecordsReadBackAndACutOneIsReportedNotFatal) {
    ZumiSetAssertMode(0);
    for (const std::vector<uint8_t>& record : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3}}) {
        ZumiPackAudioDataMisc out;
        out.Kind = 7;
        out.Length = static_cast<uint16_t>(record.size());
        out.Data = record.empty() ? nullptr : record.data();
        auto message = AudioPackMessage(out);
        ASSERT_TRUE(message);
        const auto command = message->GetCommandAndOpcode();
        ASSERT_TRUE(command);
        EXPECT_EQ(command->first, ZUMI_PACK_AUDIO_CHANNEL);
        EXPECT_EQ(command->second, ZUMI_PACK_AUDIO_OP_STATS);
        ZumiPackAudioDataMisc in;
        EXPECT_TRUE(ZumiPackData::ReadFrom(in, *message));
        EXPECT_EQ(in.Kind, 7);
        ASSERT_EQ(in.Length, record.size());
        if (record.empty())
            EXPECT_EQ(in.Data, nullptr);
        else
            EXPECT_EQ(std::vector<uint8_t>(in.Data, in.Data + in.Length), record);
    }
    zumi_test::LogCapture log;
    AudioPackCutShort cut;
    cut.Kind = 9;
    auto message = AudioPackMessage(cut);
    ASSERT_TRUE(message);
    ZumiPackAudioDataMisc in;
    EXPECT_FALSE(ZumiPackData::ReadFrom(in, *message));
    EXPECT_EQ(in.Kind, 9);
    EXPECT_TRUE(log.Has("ZumiPackAudioData::Read - ReadData exception"));
}

// A processor that was told to discard drops everything unread; another opcode than the
// statistics one is logged (a message without a connection is dropped first).
TEST(AudioPacks, ADiscardingProcessorReadsNothing) {
    ZumiAudioNetProcessor processor;
    ZumiPackAudioDataMisc out;
    auto message = AudioPackMessage(out);
    ASSERT_TRUE(message);
    zumi_test::LogCapture log;
    processor.Discard = true;
    EXPECT_EQ(processor.Process(message.get()), nullptr);
    processor.Discard = false;
    EXPECT_EQ(processor.Process(message.get()), nullptr);
    EXPECT_FALSE(log.Has("ZumiAudioNetProcessor::Process"));
}

}  // namespace
