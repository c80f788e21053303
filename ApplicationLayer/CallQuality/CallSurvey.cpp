#include "ApplicationLayer/CallQuality/CallSurvey.h"

#include <gloox/jid.h>
#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <mutex>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/S3Uploader.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Platform/Clock.h"
#include "Tools/Windows/ZumiClock.h"

namespace {

struct SurveyState {
    std::mutex lock;
    std::vector<std::pair<UID, std::string>> participants;
    std::string lastTestUser;
    uint32_t shownTick = 0;
};

SurveyState& SurveyStateOf() {
    static SurveyState state;
    return state;
}

constexpr uint64_t kSurveyDay100ns = 864000000000ull;
constexpr size_t kMaxCommentBytes = 2048;

std::string SurveyUtcIsoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

}  // namespace

bool CallSurveyDecision(const CallSurveyFacts& facts) {
    if (facts.participants.size() == 1 && !facts.lastTestUser.empty()) {
        // The server names the test user as it likes ("EchoTest"); the call's participant is
        // an address, whose account name is prepared (lower case): both are compared as users.
        const UID& only = facts.participants.front().first;
        if (only.IsSameUser(UID(facts.lastTestUser, only.server()))) return false;
    }
    if (facts.disableCallSurvey) return false;
    if (facts.internalCallSurvey) return true;
    if (facts.periodDays == 0) return false;
    // A last time after now (the clock was set back) wraps to a very large difference.
    const uint64_t passed = facts.now100ns - facts.lastShown100ns;
    // A period the server sends beyond some ten million days does not fit the clock's units:
    // it is held at the largest that does, never wrapped round to a period of hours.
    constexpr int64_t kLongestPeriodDays = std::numeric_limits<int64_t>::max() / static_cast<int64_t>(kSurveyDay100ns);
    const int64_t days = std::clamp<int64_t>(facts.periodDays, -kLongestPeriodDays, kLongestPeriodDays);
    return passed > static_cast<uint64_t>(days * static_cast<int64_t>(kSurveyDay100ns));
}

void SetLastCallTestUser(const std::string& account) {
    std::lock_guard g(SurveyStateOf().lock);
    SurveyStateOf().lastTestUser = account;
}

bool ShouldShowCallSurvey() {
    std::vector<std::pair<UID, std::string>> taken;
    if (auto quality = ZumiService<CallQuality>::Instance()) taken = quality->TakeEndedCallUUIDs();
    SurveyState& state = SurveyStateOf();
    CallSurveyFacts facts;
    {
        std::lock_guard g(state.lock);
        state.participants = taken;
        facts.lastTestUser = state.lastTestUser;
    }
    facts.participants = std::move(taken);
    uint64_t now = 0;
    GetUnixTime100ns(&now);
    facts.now100ns = now;
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    facts.disableCallSurvey = settings.disableCallSurvey.value.load();
    facts.internalCallSurvey = settings.internalCallSurvey;
    facts.periodDays = settings.callSurveyPeriod;
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    {
        std::lock_guard g(user.lock);
        facts.lastShown100ns = user.callSurveyLastShown;
    }
    if (!CallSurveyDecision(facts)) return false;
    {
        std::lock_guard g(user.lock);
        user.callSurveyLastShown = now;
        user.Save();
    }
    std::lock_guard g(state.lock);
    state.shownTick = zplat::MonotonicMs32();
    return true;
}

std::vector<std::pair<UID, std::string>> LastCallParticipants() {
    std::lock_guard g(SurveyStateOf().lock);
    return SurveyStateOf().participants;
}

std::string CallSurveyCommentText(const std::string& comment) {
    if (comment.size() <= kMaxCommentBytes) return comment;
    // A character that does not fit whole is left out: half of one would reach the queue as a
    // replacement sign (a comment in three-byte letters is nearly always cut inside one).
    size_t end = kMaxCommentBytes;
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(comment[end]) & 0xC0) == 0x80; ++back) --end;
    if ((static_cast<unsigned char>(comment[end]) & 0xC0) == 0x80) end = kMaxCommentBytes;  // not UTF-8 at all
    return comment.substr(0, end);
}

void SendCallSurveyFeedback(const std::string& comment, int32_t rating, bool sendLog) {
    SurveyState& state = SurveyStateOf();
    uint32_t shown;
    std::vector<std::pair<UID, std::string>> participants;
    {
        std::lock_guard g(state.lock);
        shown = state.shownTick;
        participants = state.participants;
    }
    Json::Value event(Json::objectValue);
    event["Ver"] = 2;
    event["rating"] = rating;
    event["time"] = static_cast<Json::UInt>(zplat::MonotonicMs32() - shown);
    event["text"] = CallSurveyCommentText(comment);
    Json::Value uuids(Json::arrayValue);
    for (const auto& [peer, uuid] : participants) {
        Json::Value entry(Json::objectValue);
        entry["username"] = peer.account_name();
        auto jid = peer.jid();
        entry["resource"] = jid ? jid->resource() : std::string();
        entry["UUID"] = uuid;
        uuids.append(entry);
    }
    event["UUIDs"] = uuids;
    event["timetaken"] = static_cast<Json::UInt>(zplat::MonotonicMs32() - shown);
    if (sendLog) {
        const UID self = UID::myself();
        const std::string key = ZumiRuntimeSettings::Instance().sessionUuid.get() + "_" +
                                (self.IsNull() ? std::string() : self.account_name()) + "_" + SurveyUtcIsoNow() + ".log";
        UploadLogSnapshot(key);
        event["log"] = key;
    }
    VavaSendAsyncAnalytics(std::move(event), zumi::constants::kQueueClientSurveyFeedback);
}
