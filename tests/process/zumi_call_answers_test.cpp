// bob is signed in on two real zumi (desk and phone), each on its own sound server, and both
// answer alice's call through their local API within a moment of each other, in either order.
// What a person hears must follow the one call there is: each of bob's clients stops ringing
// as soon as it is answered, alice's ring-back goes on until her call is answered and stops at
// it, one call stays up and the other client's call ends with its cause.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The test's monotonic clock in milliseconds, cut to 32 bits as the program's log ticks are.
uint32_t AnswersNowMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Signed distance a - b of two 32-bit millisecond ticks.
int32_t AnswersTickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The monotonic tick of the first log line matching `pattern`: the log's initial tick plus
// the line's elapsed seconds. None when either is missing.
std::optional<uint32_t> AnswersLineTick(const std::string& log, const std::regex& pattern) {
    std::smatch start;
    if (!std::regex_search(log, start, std::regex("Initial tick count: ([0-9A-F]{8})"))) return std::nullopt;
    const uint32_t initial = static_cast<uint32_t>(std::strtoul(start[1].str().c_str(), nullptr, 16));
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (!std::regex_search(line, pattern)) continue;
        std::smatch elapsed;
        if (!std::regex_search(line, elapsed, std::regex("\\{(\\d+)\\.(\\d{3}) "))) continue;
        const uint32_t ms = static_cast<uint32_t>(std::stoul(elapsed[1].str()) * 1000 + std::stoul(elapsed[2].str()));
        return initial + ms;
    }
    return std::nullopt;
}

// What one speaker carried, as 20 ms blocks set on the test's clock (the last sample recorded
// is now; the recorder reads with 10 ms latency, so a block is placed at most that late).
struct AnswersSpeakerTrace {
    uint32_t endMs = 0;
    std::vector<double> blocks;  // dBFS of the tone per block, oldest first
    static constexpr int kBlockMs = 20;
    static constexpr size_t kBlock = 960;

    static AnswersSpeakerTrace Take(zumi_test::PulseRig::Recorder& speaker, double frequency) {
        AnswersSpeakerTrace trace;
        const std::vector<int16_t> all = speaker.All();
        trace.endMs = AnswersNowMs();
        const size_t whole = all.size() / kBlock;
        const size_t skip = all.size() - whole * kBlock;  // the oldest part block is left out
        // Hann-windowed, so that the call's own sound (the microphones' far-off tones) leaks
        // nothing into the tone's bin once the call is up.
        std::vector<int16_t> block(kBlock);
        for (size_t b = 0; b < whole; ++b) {
            const int16_t* from = all.data() + skip + b * kBlock;
            for (size_t i = 0; i < kBlock; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(kBlock - 1));
                block[i] = static_cast<int16_t>(std::lround(w * from[i]));
            }
            // The window halves a steady tone's amplitude: 6 dB back.
            trace.blocks.push_back(zumi_test::GoertzelDbfs(block.data(), kBlock, frequency, 48000) + 6.02);
        }
        return trace;
    }
    uint32_t BlockEndMs(size_t b) const {
        return endMs - static_cast<uint32_t>((blocks.size() - 1 - b) * kBlockMs);
    }
    // The end of the last block in which the tone sounds; none when it never did.
    std::optional<uint32_t> LastToneMs(double threshold = -40) const {
        for (size_t b = blocks.size(); b-- > 0;)
            if (blocks[b] > threshold) return BlockEndMs(b);
        return std::nullopt;
    }
    // The tone sounds in some block ending in [fromMs, toMs].
    bool HeardBetween(uint32_t fromMs, uint32_t toMs, double threshold = -40) const {
        for (size_t b = 0; b < blocks.size(); ++b) {
            const uint32_t at = BlockEndMs(b);
            if (AnswersTickDiff(at, fromMs) >= 0 && AnswersTickDiff(toMs, at) >= 0 && blocks[b] > threshold)
                return true;
        }
        return false;
    }
};

// One client's local API connection.
class AnsweringProgram {
public:
    explicit AnsweringProgram(const Home& home) {
        const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
        EXPECT_GT(port, 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        stream_ = std::make_unique<zumi_test::ApiStream>(fd);
    }
    void Command(Json::Value command) {
        command["type"] = "command";
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        stream_->Write(Json::writeString(builder, command));
    }
    Json::Value Notification(const std::string& name, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < pending_.size(); ++i)
                if (pending_[i]["notification"] == name) {
                    Json::Value found = pending_[i];
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    return found;
                }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Json::Value();
            for (auto& message : stream_->Next(1, left)) {
                heard_ += message.toStyledString();
                pending_.push_back(std::move(message));
            }
        }
    }
    const std::string& Heard() const { return heard_; }

private:
    std::unique_ptr<zumi_test::ApiStream> stream_;
    std::vector<Json::Value> pending_;
    std::string heard_;
};

// Every client's microphone: far from the ring (440/480 Hz) and the ring-back (425 Hz).
constexpr int kAnswersMicHz = 3000;

// A client with its own sound server: a speaker whose monitor the test records.
struct AnswersSpeaker {
    zumi_test::PulseRig rig;
    std::unique_ptr<zumi_test::PulseRig::Recorder> speaker;
    bool Start() {
        if (!rig.Start(false) || rig.AddNullSink("speaker") < 0 || rig.AddSineSource("mic", kAnswersMicHz) < 0 ||
            !rig.SetDefaultSink("speaker") || !rig.SetDefaultSource("mic"))
            return false;
        speaker = std::make_unique<zumi_test::PulseRig::Recorder>(rig, "speaker.monitor");
        return speaker->Ok();
    }
};

Json::Value AnswersAccept(const Json::Value& ticket) {
    Json::Value command(Json::objectValue);
    command["command"] = "accept";
    command["ticket"] = ticket;
    command["target"] = "alice";
    return command;
}

constexpr double kRingHz = 440;      // bob's incoming ring (440 + 480 Hz)
constexpr double kRingBackHz = 425;  // alice's ring-back
constexpr int32_t kStopWithinMs = 300;

struct AnswerOrder {
    const char* name;
    bool deskFirst;
};

class ZumiCallAnswers : public ::testing::TestWithParam<AnswerOrder> {};

TEST_P(ZumiCallAnswers, BothOfBobsClientsAnsweringLeaveOneCallAndEveryRingStopsAtItsAnswer) {
    AnswersSpeaker aliceSound, deskSound, phoneSound;
    for (AnswersSpeaker* s : {&aliceSound, &deskSound, &phoneSound}) ASSERT_TRUE(s->Start()) << s->rig.Error();

    xmpprig::ProsodyServer prosody = callrig::ContactsServer({});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    const auto bobArgs = [&](bool fixedResource) {
        std::vector<std::string> args = service.Arguments("bob", "Bob-Pw-9");
        // One fixed resource a process: the second client takes the usual one of its own.
        if (!fixedResource) args.erase(std::remove(args.begin(), args.end(), std::string("-fixed_resource")), args.end());
        args.insert(args.end(), {"-tcp_api", "-api_call_control"});
        return args;
    };
    const auto withSound = [](std::vector<std::string> env, const AnswersSpeaker& sound) {
        env.push_back("PULSE_SERVER=" + sound.rig.Server());
        return env;
    };
    Home deskHome, phoneHome, aliceHome;
    Child desk(deskHome, bobArgs(true), withSound(service.Environment(44), deskSound));
    Child phone(phoneHome, bobArgs(false), withSound(service.Environment(45), phoneSound));
    for (Home* home : {&deskHome, &phoneHome}) {
        ASSERT_TRUE(WaitForText(home->Log(), "Main window shown", 180s)) << ReadLog(home->Log());
        ASSERT_TRUE(callrig::WaitUntil([&] { return !ReadFile(home->Data(".app_port")).empty(); }, 60s));
    }
    AnsweringProgram deskApi(deskHome), phoneApi(phoneHome);

    std::vector<std::string> env = withSound(service.Environment(46), aliceSound);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=2"});
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);
    const auto logs = [&] { return ReadLog(aliceHome.Log()) + ReadLog(deskHome.Log()) + ReadLog(phoneHome.Log()); };

    // Both of bob's clients ring, and alice hears her ring-back.
    const Json::Value deskPending = deskApi.Notification("call pending", 240s);
    ASSERT_FALSE(deskPending.isNull()) << deskApi.Heard() << logs();
    const Json::Value phonePending = phoneApi.Notification("call pending", 60s);
    ASSERT_FALSE(phonePending.isNull()) << phoneApi.Heard() << logs();
    const std::pair<AnswersSpeaker*, double> tones[] = {{&deskSound, kRingHz}, {&phoneSound, kRingHz},
                                                        {&aliceSound, kRingBackHz}};
    for (const auto& [sound, hz] : tones)
        ASSERT_TRUE(zumi_test::PulseEventually(
            [&, sound = sound, hz = hz] { return zumi_test::RecentToneDbfs(*sound->speaker, hz) > -40; }, 30s))
            << hz << " Hz never sounded\n" << logs();

    // The two answers, one right after the other.
    AnsweringProgram& first = GetParam().deskFirst ? deskApi : phoneApi;
    AnsweringProgram& second = GetParam().deskFirst ? phoneApi : deskApi;
    const Json::Value& firstPending = GetParam().deskFirst ? deskPending : phonePending;
    const Json::Value& secondPending = GetParam().deskFirst ? phonePending : deskPending;
    const uint32_t firstPressMs = AnswersNowMs();
    first.Command(AnswersAccept(firstPending["ticket"]));
    const uint32_t secondPressMs = AnswersNowMs();
    second.Command(AnswersAccept(secondPending["ticket"]));
    const uint32_t deskPressMs = GetParam().deskFirst ? firstPressMs : secondPressMs;
    const uint32_t phonePressMs = GetParam().deskFirst ? secondPressMs : firstPressMs;
    ASSERT_LE(AnswersTickDiff(secondPressMs, firstPressMs), 50);

    // One call comes up at alice's; her call to the other client is withdrawn.
    const std::regex aliceEstablished(":bob/[^ ]+ change callstate from \\w+ to CALL_STATE_ESTABLISHED");
    const std::regex aliceCancelled(":bob/[^ ]+ change callstate from \\w+ to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_CANCEL");
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string log = ReadLog(aliceHome.Log());
            return callrig::CountMatches(log, aliceEstablished) >= 1 && callrig::CountMatches(log, aliceCancelled) >= 1;
        },
        120s))
        << logs();
    const std::string remoteCancel = "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_CANCEL";
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return ReadLog(deskHome.Log()).find(remoteCancel) != std::string::npos ||
                   ReadLog(phoneHome.Log()).find(remoteCancel) != std::string::npos;
        },
        60s))
        << logs();
    const std::optional<uint32_t> answeredMs = AnswersLineTick(ReadLog(aliceHome.Log()), aliceEstablished);
    ASSERT_TRUE(answeredMs) << ReadLog(aliceHome.Log());
    // Where the speakers' clocks stand against the test's: the recorder's samples against the
    // time since its first, and how long alice's ring-back took to sound once asked for.
    const auto diagnose = [&](zumi_test::PulseRig::Recorder& speaker, double hz, const std::regex& asked,
                              const std::string& log) {
        const AnswersSpeakerTrace trace = AnswersSpeakerTrace::Take(speaker, hz);
        const auto started = speaker.Started();
        const long long elapsedMs =
            started ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *started)
                          .count()
                    : -1;
        std::string text = "recorded " + std::to_string(trace.blocks.size() * AnswersSpeakerTrace::kBlockMs) +
                           " ms in " + std::to_string(elapsedMs) + " ms";
        const auto askedMs = AnswersLineTick(log, asked);
        for (size_t b = 0; askedMs && b < trace.blocks.size(); ++b)
            if (trace.blocks[b] > -40) {
                text += "; first tone " + std::to_string(AnswersTickDiff(trace.BlockEndMs(b), *askedMs)) +
                        " ms after it was asked for";
                break;
            }
        return text;
    };
    // Long enough past the last event for a tone that went on to show.
    const uint32_t lastEvent = std::max({*answeredMs, deskPressMs, phonePressMs});
    ASSERT_TRUE(callrig::WaitUntil([&] { return AnswersTickDiff(AnswersNowMs(), lastEvent) > 1500; }, 30s));

    const AnswersSpeakerTrace aliceTrace = AnswersSpeakerTrace::Take(*aliceSound.speaker, kRingBackHz);
    const AnswersSpeakerTrace deskTrace = AnswersSpeakerTrace::Take(*deskSound.speaker, kRingHz);
    const AnswersSpeakerTrace phoneTrace = AnswersSpeakerTrace::Take(*phoneSound.speaker, kRingHz);
    // alice's ring-back went on until her call was answered (the tone pauses a quarter second
    // a cycle) and stopped at it.
    EXPECT_TRUE(aliceTrace.HeardBetween(*answeredMs - 1400, *answeredMs)) << logs();
    const auto aliceLast = aliceTrace.LastToneMs();
    ASSERT_TRUE(aliceLast);
    EXPECT_LE(AnswersTickDiff(*aliceLast, *answeredMs), kStopWithinMs)
        << "ring-back after the answer ("
        << diagnose(*aliceSound.speaker, kRingBackHz, std::regex("zumiUI::PlayAlert: type 1"), ReadLog(aliceHome.Log()))
        << ")\n"
        << logs();
    // Each of bob's clients stopped ringing at its own answer.
    const std::tuple<const AnswersSpeakerTrace*, uint32_t, const char*> rings[] = {
        {&deskTrace, deskPressMs, "desk"}, {&phoneTrace, phonePressMs, "phone"}};
    for (const auto& [trace, pressMs, name] : rings) {
        const auto last = trace->LastToneMs();
        ASSERT_TRUE(last) << name;
        EXPECT_LE(AnswersTickDiff(*last, pressMs), kStopWithinMs) << name << " rang on after its answer\n" << logs();
    }

    // One call: the winner's is up and has not ended, the other client's ended as withdrawn.
    const bool deskLost = ReadLog(deskHome.Log()).find(remoteCancel) != std::string::npos;
    Home& winnerHome = deskLost ? phoneHome : deskHome;
    Home& loserHome = deskLost ? deskHome : phoneHome;
    EXPECT_EQ(ReadLog(winnerHome.Log()).find("to CALL_STATE_ENDED"), std::string::npos) << ReadLog(winnerHome.Log());
    EXPECT_EQ(callrig::EstablishedWith(ReadLog(winnerHome.Log()), "alice"), 1u) << ReadLog(winnerHome.Log());
    // The losing client ends withdrawn and never stood established, even for a moment: alice
    // takes only the first answer, so the later client's connection never comes up.
    EXPECT_NE(ReadLog(loserHome.Log()).find(remoteCancel), std::string::npos) << ReadLog(loserHome.Log());
    EXPECT_EQ(callrig::EstablishedWith(ReadLog(loserHome.Log()), "alice"), 0u) << ReadLog(loserHome.Log());
    EXPECT_EQ(callrig::EstablishedWith(ReadLog(aliceHome.Log()), "bob"), 1u) << ReadLog(aliceHome.Log());

    // alice hangs up: the one call ends on both sides, and every ending says why.
    callrig::Quit(aliceZumi);
    EXPECT_TRUE(WaitForText(winnerHome.Log(), "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_HANGUP", 60s))
        << ReadLog(winnerHome.Log());
    for (Home* home : {&aliceHome, &deskHome, &phoneHome}) {
        const std::string log = ReadLog(home->Log());
        EXPECT_GE(callrig::Count(log, "to CALL_STATE_ENDED end cause END_CAUSE_"), 1u) << log;
        EXPECT_EQ(callrig::Count(log, "end cause END_CAUSE_NONE"), 0u) << log;
    }
    callrig::Quit(desk);
    callrig::Quit(phone);
}

INSTANTIATE_TEST_SUITE_P(Orders, ZumiCallAnswers,
                         ::testing::Values(AnswerOrder{"DeskFirst", true}, AnswerOrder{"PhoneFirst", false}),
                         [](const ::testing::TestParamInfo<AnswerOrder>& info) { return std::string(info.param.name); });

}  // namespace
