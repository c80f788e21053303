/*
 * Feeds post-login JSON to HandlePostLoginParameters and checks two kinds of result: fields of the
 * settings object and values delivered to named targets. A table covers single keys and small
 * groups of keys; its rows share one settings object, so the loop resets settings and targets
 * before each row. The two later tests register their own targets to see what arrives, one with
 * malformed values mixed among good ones, the other with an update notice. Handling is expected to
 * be finished when the call returns, as the checks follow it directly.
 */
#include "ApplicationLayer/Config/postLoginKeys.h"

#include <json/reader.h>

#include <functional>

#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "ServerParametersFixture.h"

#include "support/JsonText.h"

namespace {

using ZS = ZumiRuntimeSettings;
// Reads back what was delivered under a target's name without registering a receiver. A null value
// stands for nothing delivered, and several rows rely on that to show that a key left its target
// alone.
Json::Value Target(const char* name) { return ServerParameters::DeliveredValue(name); }

// One row of the table. The check folds its conditions into a single bool, so a failing row is
// known by its JSON and not by the condition that failed.
struct Case {
    const char* json;
    std::function<bool(ZS&)> check;
    // Optional: a row without it leaves the function empty, and the loop tests for that, because
    // calling an empty std::function throws.
    std::function<void(ZS&)> before = nullptr;
};

using PostLoginKeysTest = ServerParametersTest;

// Number keys accept digits in quotes as well as plain numbers. echoDemoDurationSeconds is kept in
// milliseconds, so "5" becomes 5000, while 99999999 would give 99999999000, beyond the int32
// range, and ends at INT32_MAX instead of wrapping. With both sync keys in one JSON
// maxResultSetsPerSync ends at 100 and not at the 9 it was given; alone, the 9 is taken.
TEST_F(PostLoginKeysTest, EveryKeyHasItsEffect) {
    // Some keys work in one direction: disableChatSend false does not switch chat back on,
    // disableGroupChat false does not lift the ban, and showFirstTimeUXGuide true does not revive
    // a guide that is off. A missing key can count too, as the empty object clears disableInvite.
    // The source level also decides: disableCallSurvey false loses to a value set at
    // kLevelCommandLine, while internalCallSurvey true brings back a survey switched off at level
    // 1.
    const Case cases[] = {
        {R"({"maxMessagesPerResultSet":"7","maxResultSetsPerSync":9})",
         [](ZS& s) { return s.maxMessagesPerResultSet == 7 && s.maxResultSetsPerSync == 100; }},
        {R"({"maxResultSetsPerSync":9})", [](ZS& s) { return s.maxResultSetsPerSync == 9; }},
        {R"({"clearCookiesOnStart":"True"})", [](ZS& s) { return bool(s.clearCookiesOnStart); }},
        {R"({"enableP2PLegacy":true})",
         [](ZS& s) { return s.enableP2PLegacy && !Target("ZumiNetworkManager.webrtcP2P").asBool() &&
                            !Target("XMPP.feature.zumi:p2p:webrtc").asBool(); }},
        {R"({})", [](ZS&) { return Target("XMPP.feature.zumi:p2p:webrtc").asBool(); }},
        {R"({"disableMucSubSyncing":true,"disableNewRoomSyncing":true})",
         [](ZS& s) { return !s.mucSubSyncing && s.newRoomSyncing; }, [](ZS& s) { s.newRoomSyncing = true; s.newRoomSyncingFixed = true; }},
        {R"({"echoDemoDurationSeconds":"5","enableEchoDemo":false})",
         [](ZS& s) { return s.echoDemoDurationMs == 5000 && !s.enableEchoDemo; }},
        {R"({"echoDemoDurationSeconds":99999999})", [](ZS& s) { return s.echoDemoDurationMs == INT32_MAX; }},
        {R"({"contactSecurityWhitelist":["a.*",3,"b"]})",
         [](ZS& s) { return s.contactSecurityWhitelist == std::vector<std::string>{"a.*", "b"}; }},
        {R"({"contactSecurityWhitelist":"x"})", [](ZS& s) { return s.contactSecurityWhitelist.empty(); },
         [](ZS& s) { s.contactSecurityWhitelist = {"old"}; }},
        {R"({"internalCallSurvey":true})",
         [](ZS& s) { return !s.disableCallSurvey && s.internalCallSurvey && s.callSurveyPeriod == 0; },
         [](ZS& s) { s.SetDisableCallSurvey(true, 1); }},
        {R"({"disableCallSurvey":false})", [](ZS& s) { return bool(s.disableCallSurvey); },
         [](ZS& s) { s.SetDisableCallSurvey(true, ZS::kLevelCommandLine); }},
        {R"({"networkStabilityTest":1})",
         [](ZS& s) { return s.networkStabilityTest && Target("ZumiStabilityTestService.enabled").asBool(); }},
        {R"({"showFirstTimeUXGuide":true})", [](ZS& s) { return !s.showFirstTimeUXGuide; },
         [](ZS& s) { s.showFirstTimeUXGuide = false; }},
        {R"({})", [](ZS& s) { return !s.disableInvite; }, [](ZS& s) { s.disableInvite = true; }},
        {R"({"disableAddressBookEdit":true,"feature_send_prioritymsg":false})",
         [](ZS& s) { return s.disableAddressBookEdit && !s.addressBookEditable && s.disablePriorityMessages; }},
        {R"({"disableChatSend":false})", [](ZS& s) { return !s.chatEnabled; }, [](ZS& s) { s.chatEnabled = false; }},
        {R"({"disableChatSend":true})", [](ZS& s) { return s.disableChatSend && !s.chatEnabled; }},
        {R"({"disableGroupChat":false})", [](ZS& s) { return bool(s.disableGroupChat); },
         [](ZS& s) { s.disableGroupChat = true; }},
        {R"({"only_use_media_server":true,"enableOcto":false})",
         [](ZS& s) { return s.onlyUseMediaServer && s.useMediaRelay && s.mediaServerForced && !s.enableOcto; }},
        {R"({"disableBridgeWebSocket":false,"enableBridgeChannelVerbose":true})",
         [](ZS& s) { return !s.forceUseDataChannel && s.bridgeChannelVerbose; }},
        {R"({"regionInfo":{"region":"eu","ip":"10.0.0.1"},"forcedRegion":"us"})",
         [](ZS& s) { return s.GetRegion() == "eu" && s.forcedRegion.get() == "us"; }},
        {R"({"focusUser":"focus2","meetBaseUrl":"https://meet.example","dialInPinUrl":5})",
         [](ZS& s) { return GetFocusUser() == "focus2" && s.meetBaseUrl.get() == "https://meet.example"; }},
        {R"({"allowTURNRelay":true,"forceTURNRelay":true,"forceUDPTURN":false,"forcedTURNServer":"turn.example"})",
         [](ZS&) { return Target("ZumiNetworkManager.turnRelayPolicy").asInt() == 2 &&
                          Target("ZumiTurnService.forceUDP").asBool() &&
                          Target("ZumiTurnService.forcedTURNServer").asString() == "turn.example" &&
                          Target("ZumiTurnService.noTLS").isNull(); }},
        {R"({"forceTURNVideoBridge":true,"forceWebRTCAllTURN":true})",
         [](ZS& s) { return s.forceTURNVideoBridge && Target("ZumiNetworkManager.forceWebRTCAllTURN").asBool(); }},
        {R"({"modules":{"b":[{"type":"clinic_dashboard","version":1,"api_key":"k","title":"B"}],
                        "a":[{"type":"clinic_dashboard","version":1,"session_expired_url_pattern":"/x",
                              "polling_interval":{"active_dashboard":5}},{"type":"other","version":1}],
                        "c":{"type":"clinic_dashboard"}}})",
         [](ZS& s) {
             // The JSON names b before a, but a comes first, because a Json::Value object lists
             // its members sorted by name. Two platforms remain of four candidates: the entry of
             // type other is passed over, and c holds an object where a list is needed. Only
             // active_dashboard is given, so inactive shows its default of 300, and b, without a
             // URL pattern, gets /login.
             return s.clinicPlatforms.size() == 2 && s.clinicPlatforms[0]->name == "a" &&
                    s.clinicPlatforms[0]->session_expired_url_pattern == "/x" &&
                    s.clinicPlatforms[0]->polling_interval->active == 5 &&
                    s.clinicPlatforms[0]->polling_interval->inactive == 300 &&
                    s.clinicPlatforms[1]->api_key == "k" && s.clinicPlatforms[1]->session_expired_url_pattern == "/login";
         }},
        {R"({"modules":{"a":[{"type":"clinic_dashboard","version":1,"session_expired_url_pattern":null}],
                        "b":[{"type":"clinic_dashboard","version":1,"session_expired_url_pattern":""}]}})",
         [](ZS& s) {
             // A null pattern counts as missing and gets the default /login, while an empty string
             // is a value of its own and is kept.
             return s.clinicPlatforms.size() == 2 && s.clinicPlatforms[0]->session_expired_url_pattern == "/login" &&
                    s.clinicPlatforms[1]->session_expired_url_pattern.empty();
         }},
        {R"({"modules":{"a":[{"type":"clinic_dashboard","version":2}]}})",
         [](ZS& s) { return s.clinicPlatforms.empty(); },
         [](ZS& s) { s.clinicPlatforms = {std::make_shared<Clinic::Platform>()}; }},
        {R"({"S3LogPolicy":"pol","zodeZUAuthToken":"tok","siteToken":"site","S3LogURL":7})",
         [](ZS& s) { return s.S3LogPolicy.get() == "pol" && s.zodeZUAuthToken.get() == "tok" &&
                            Target("webapi.siteToken").asString() == "site" && s.S3LogURL.get() != "7"; }},
        {R"({"requiredPINTimeout":"60","maxBreakoutRoomsCount":3,"disableDialOut":true})",
         [](ZS& s) { return s.requiredPinTimeout == 60 && s.requiredPinTimeoutGiven && s.maxBreakoutRoomsCount == 3 && s.disableDialOut; }},
        // No compulsory PIN: the idle time-out keeps its default.
        {R"({"requiredPINTimeout":0})", [](ZS& s) { return s.requiredPinTimeout == 300 && !s.requiredPinTimeoutGiven; }},
        {R"({"disableRTCStatsV2":true,"rtcStatsServer":"wss://r.example","rtcStatsOrigin":""})",
         [](ZS&) { return !Target("ZumiRTCStatsService.enabled").asBool() &&
                          Target("ZumiRTCStatsService.server").asString() == "wss://r.example" &&
                          Target("ZumiRTCStatsService.defaultOrigin").isNull(); }},
        {R"({"enableSsrcRewriting":true,"streamResumptionMaxSleepSeconds":"30"})",
         [](ZS& s) { return s.enableSsrcRewriting && s.streamResumptionMaxSleepSeconds == 30 &&
                            Target("XMPP.feature.http://jitsi.org/ssrc-rewriting-1").asBool(); }},
        {R"({"fileTransferForbiddenExts":12,"enableScreenShareSettings":true})",
         [](ZS& s) { return s.fileTransferForbiddenExts.get() == "12" && s.showScreenShareSettings; }},
        {R"({"enableVideoSnapshot":false})", [](ZS& s) { return !s.disableSnapshot; },
         [](ZS& s) { s.SetDisableSnapshot(false, ZS::kLevelCommandLine); }},
        {R"({"disableChatArchive":true})",
         [](ZS&) { return Target("XMPP.archivePreferences").isNull(); }},  // a notice, not kept
    };
    // Rows run in table order, and none may depend on the one before it.
    for (const Case& c : cases) {
        // Rows that expect a null target, such as ZumiTurnService.noTLS, would be misled by a
        // value delivered for an earlier row.
        ServerParameters::ClearTargetsForTesting();
        // From the start values, without the source levels an earlier row (or run) set: a
        // command-line level kept from one would outrank the next one's post-login value.
        settings().ResetToStartValues();
        // Must follow the reset, which would otherwise wipe the row's own preparation, and precede
        // the JSON, whose effect on that earlier state is what the row checks.
        if (c.before) c.before(settings());
        HandlePostLoginParameters(Parse(c.json));
        // EXPECT and not ASSERT, so one failing row does not hide the result of those after it.
        EXPECT_TRUE(c.check(settings())) << c.json;
    }
}

// Four of the seven keys carry a value of the wrong type, placed between good ones. A handler that
// gave up at the first bad value would lose the settings checked below.
TEST_F(PostLoginKeysTest, MalformedValueIsLoggedAndLaterKeysStillApply) {
    Json::Value archive;
    // Registered before the JSON is handled, so the delivery itself is caught. The lambda writes
    // to a local, so nothing may deliver to this target after the test ends.
    ServerParameters::RegisterTarget("XMPP.archivePreferences", [&](const Json::Value& v) { archive = v; });
    // A bool may be written as text, as "True" in the table shows, but "maybe" does not convert.
    // The list, the object and the "yes" inside updateRequired fail in the same way, each in a key
    // handled differently.
    HandlePostLoginParameters(Parse(
        R"({"clearCookiesOnStart":true,"enableTcpApi":"maybe","disableChatArchive":[1],"disableChatSend":true,
            "updateRequired":{"mandatory":"yes"},"enableVideoSnapshot":true,"disableCallSurvey":{"a":1}})"));
    EXPECT_TRUE(settings().clearCookiesOnStart);
    // The failed conversion leaves the setting at its start value.
    EXPECT_FALSE(settings().enableTcpApi);
    EXPECT_TRUE(settings().disableChatSend);
    // The key and the setting have opposite senses: enableVideoSnapshot true means disableSnapshot
    // false.
    EXPECT_FALSE(settings().disableSnapshot);
    // Even with the unusable list [1] for disableChatArchive the target receives preferences, and
    // their default is to archive.
    EXPECT_EQ("always", archive["default"].asString());
    const std::string logs = Logs();
    // The message names the key in quotes and gives the reason for the failed conversion, so both
    // parts are matched here; the next two checks stop at the key.
    EXPECT_NE(std::string::npos, logs.find("Post Login Parameters are formatted incorrectly: \"enableTcpApi\": "
                                           "Input JSON is a string and not convertible to a bool"));
    EXPECT_NE(std::string::npos, logs.find("formatted incorrectly: \"disableChatArchive\""));
    EXPECT_NE(std::string::npos, logs.find("formatted incorrectly: \"disableCallSurvey\""));
    // updateRequired reports its bad field through its own message, without the wording used for
    // the other keys.
    EXPECT_NE(std::string::npos, logs.find("handleUpdateAvailableNotificationParams: Error parsing JSON"));
}

// One updateRequired object goes two ways: to analytics, wrapped as an event with a name and a
// data part, and to the window, with its fields at the top level.
TEST_F(PostLoginKeysTest, UpdateNotificationGoesToAnalyticsAndTheWindow) {
    std::vector<Json::Value> events, windows;
    ServerParameters::RegisterTarget("VavaSendEvent", [&](const Json::Value& v) { events.push_back(v); });
    ServerParameters::RegisterTarget("showUpdateWarningWindow", [&](const Json::Value& v) { windows.push_back(v); });
    HandlePostLoginParameters(Parse(R"({"updateRequired":{"mandatory":true,"latestVersion":"5.1",
        "latestVersionNumber":5100,"releaseNotes":"abc"}})"));
    // ASSERT, because the next lines index the vector and would read past its end if nothing had
    // arrived. It also shows that the notice is sent once.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("zodezu_event_request_update_required", events[0]["name"].asString());
    EXPECT_EQ(5100, events[0]["data"]["latestVersionNumber"].asInt());
    ASSERT_EQ(1u, windows.size());
    EXPECT_TRUE(windows[0]["mandatory"].asBool());
    EXPECT_EQ("abc", windows[0]["releaseNotes"].asString());
    // The log gives the lengths of the texts: abc counts 3, and the additional instructions,
    // absent from the JSON, count 0.
    EXPECT_NE(std::string::npos, Logs().find("Release Notes length: 3 Additional Instructions length: 0"));
}

}  // namespace
