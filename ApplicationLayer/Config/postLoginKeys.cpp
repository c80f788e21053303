#include "ApplicationLayer/Config/postLoginKeys.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/Config/ServerParameters.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRegion.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace {

using ServerParameters::Deliver;
using ServerParameters::Notify;

// Typed reads following the shared reading rules; conversions throw on malformed values.
class Reader {
public:
    explicit Reader(const Json::Value& params) : p_(params) {}
    bool Has(const char* key) const { return IsParameterPresent(p_, key); }
    const Json::Value& operator[](const char* key) const { return p_[key]; }
    bool Bool(const char* key, bool& out) const {
        if (!Has(key)) return false;
        out = JsonValueAsBool(p_[key]);
        return true;
    }
    bool Int(const char* key, int& out) const {
        if (!Has(key)) return false;
        out = JsonValueAsInt(p_[key]);
        return true;
    }
    // A present key of another JSON type is ignored; the throw names it in the log.
    bool String(const char* key, std::string& out) const {
        if (!Has(key)) return false;
        if (!p_[key].isString()) throw std::runtime_error("the value is not a text");
        out = p_[key].asString();
        return true;
    }
    // Text form of any scalar; arrays and objects throw.
    bool Text(const char* key, std::string& out) const {
        if (!Has(key)) return false;
        out = p_[key].asString();
        return true;
    }

private:
    const Json::Value& p_;
};

std::string BoolText(bool value) { return value ? "true" : "false"; }

void UpdateNotification(const Reader& r) {
    if (!r.Has("updateRequired")) return;
    bool mandatory = false;
    std::string latestVersion, releaseDate, releaseNotes, additionalInstructions;
    int latestVersionNumber = 0;
    try {
        const Json::Value& u = r["updateRequired"];
        auto text = [&](const char* name) { return u.isMember(name) ? u[name].asString() : std::string(); };
        if (u.isMember("mandatory")) mandatory = u["mandatory"].asBool();
        latestVersion = text("latestVersion");
        if (u.isMember("latestVersionNumber")) latestVersionNumber = u["latestVersionNumber"].asInt();
        releaseDate = text("releaseDate");
        releaseNotes = text("releaseNotes");
        additionalInstructions = text("additionalInstructions");
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("handleUpdateAvailableNotificationParams: Error parsing JSON: %1%") % e.what()).str(), 0);
        return;
    }
    zumiLog((ZumiFormat("handleUpdateAvailableNotificationParams: mandatory: %1% latestVersion: %2% (%3%) Release Notes "
                        "length: %4% Additional Instructions length: %5%") %
             mandatory % latestVersion % latestVersionNumber % releaseNotes.size() % additionalInstructions.size())
                .str(),
            2);
    Json::Value event;
    event["name"] = "zodezu_event_request_update_required";
    event["data"]["mandatory"] = mandatory;
    event["data"]["latestVersion"] = latestVersion;
    event["data"]["latestVersionNumber"] = latestVersionNumber;
    Notify("VavaSendEvent", event);
    // The UI shows the window on its own thread unless one is open already.
    Json::Value window;
    window["mandatory"] = mandatory;
    window["isMsiInstall"] = IsMsiInstall();
    window["releaseNotes"] = releaseNotes;
    window["additionalInstructions"] = additionalInstructions;
    window["latestVersion"] = latestVersion;
    window["latestVersionNumber"] = latestVersionNumber;
    Notify("showUpdateWarningWindow", window);
}

void Modules(const Reader& r, ZumiRuntimeSettings& s) {
    if (!r.Has("modules")) return;
    const Json::Value& modules = r["modules"];
    if (!modules.isObject()) return;
    std::vector<std::shared_ptr<Clinic::Platform>> platforms;
    std::vector<std::string> names = modules.getMemberNames();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const Json::Value& list = modules[name];
        if (!list.isArray()) continue;
        for (const Json::Value& d : list) {
            if (!d.isObject() || !d["type"].isString() || d["type"].asString() != "clinic_dashboard") continue;
            if (!d.isMember("version") || JsonValueAsUInt64(d["version"]) != 1) continue;
            auto text = [&](const char* member) { return d.isMember(member) ? d[member].asString() : std::string(); };
            auto platform = std::make_shared<Clinic::Platform>();
            platform->name = name;
            platform->api_endpoint = text("api_endpoint");
            platform->api_key = text("api_key");
            platform->title = text("title");
            platform->type = "clinic_dashboard";
            platform->version = 1;
            platform->webroot = text("webroot");
            // A null pattern is no pattern at all: the visit page would never learn that its
            // session ran out. It keeps the default, as a missing one does.
            const Json::Value& expired = d["session_expired_url_pattern"];
            platform->session_expired_url_pattern = expired.isNull() ? "/login" : expired.asString();
            const Json::Value& polling = d["polling_interval"];
            if (polling.isObject()) {
                if (polling.isMember("active_dashboard"))
                    platform->polling_interval->active = JsonValueAsUInt(polling["active_dashboard"]);
                if (polling.isMember("inactive_dashboard"))
                    platform->polling_interval->inactive = JsonValueAsUInt(polling["inactive_dashboard"]);
            }
            platforms.push_back(std::move(platform));
        }
    }
    std::lock_guard<std::mutex> g(s.listsLock);
    s.clinicPlatforms = std::move(platforms);
}

using Step = std::pair<const char*, std::function<void()>>;

}  // namespace

void HandlePostLoginParameters(const Json::Value& params) {
    static const Json::Value kEmpty(Json::objectValue);
    const Reader r(params.isObject() ? params : kEmpty);
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    bool b = false;
    int i = 0;
    std::string t;
    auto setFlag = [&](const char* key, ZumiRuntimeSettings::Flag& flag) {
        return Step{key, [&r, &flag, key] {
                        bool v;
                        if (r.Bool(key, v)) flag = v;
                    }};
    };
    auto setInt = [&](const char* key, ZumiRuntimeSettings::Int& member) {
        return Step{key, [&r, &member, key] {
                        int v;
                        if (r.Int(key, v)) member = v;
                    }};
    };
    auto setString = [&](const char* key, SettingText& member) {
        return Step{key, [&r, &member, key] {
                        std::string v;
                        if (r.String(key, v)) member = v;
                    }};
    };
    auto deliverString = [&](const char* key, const char* target) {
        return Step{key, [&r, key, target] {
                        std::string v;
                        if (r.String(key, v)) Deliver(target, v);
                    }};
    };
    auto turnSwitch = [&](const char* key, const char* target, const char* line) {
        return Step{key, [&r, key, target, line] {
                        if (!r.Has(key)) return;
                        Deliver(target, true);
                        zumiLog(line, 2);
                    }};
    };
    auto turnPolicy = [&](const char* key, int bits, const char* line) {
        return Step{key, [&r, key, bits, line] {
                        bool v;
                        if (!r.Bool(key, v) || !v) return;
                        Deliver("ZumiNetworkManager.turnRelayPolicy", bits);
                        zumiLog(line, 2);
                    }};
    };

    const std::vector<Step> steps = {
        {"maxMessagesPerResultSet",
         [&] {
             if (r.Int("maxMessagesPerResultSet", i)) s.maxMessagesPerResultSet = i;
             else if (r.Int("maxResultSetsPerSync", i)) s.maxResultSetsPerSync = i;
         }},
        {"updateBaseUrl", [&] { HandleUpdateParameters(params, false); }},
        {"updateRequired", [&] { UpdateNotification(r); }},
        {"disableAutoLaunch",
         [&] {
             if (r.Bool("disableAutoLaunch", b) && b) SetAutoLaunchOff();
         }},
        setFlag("clearCookiesOnStart", s.clearCookiesOnStart),
        {"enableP2PLegacy",
         [&] {
             if (r.Bool("enableP2PLegacy", b)) s.enableP2PLegacy = b;
             const bool legacy = s.enableP2PLegacy;
             Deliver("ZumiNetworkManager.webrtcP2P", !legacy);
             Deliver(std::string("XMPP.feature.") + zumi::constants::kNsP2pWebrtc, !legacy);
             zumiLog("enableP2PLegacy: " + BoolText(legacy), 2);
         }},
        {"enableP2PPlanB",
         [&] {
             if (r.Bool("enableP2PPlanB", b)) s.enableP2PPlanB = b;
             zumiLog("disableWebrtcP2PUnifiedPlan: " + BoolText(s.enableP2PPlanB), 2);
         }},
        {"disableMucSubSyncing",
         [&] {
             if (r.Bool("disableMucSubSyncing", b) && !s.mucSubSyncingFixed) s.mucSubSyncing = !b;
         }},
        {"disableNewRoomSyncing",
         [&] {
             if (r.Bool("disableNewRoomSyncing", b) && !s.newRoomSyncingFixed) s.newRoomSyncing = !b;
         }},
        setFlag("enableEchoDemo", s.enableEchoDemo),
        {"echoDemoDurationSeconds",
         [&] {
             // Clamped: a large count must not overflow the millisecond field.
             if (r.Int("echoDemoDurationSeconds", i))
                 s.echoDemoDurationMs = static_cast<int32_t>(std::clamp<int64_t>(int64_t(i) * 1000, INT32_MIN, INT32_MAX));
         }},
        setFlag("enableTcpApi", s.enableTcpApi),
        setFlag("disableContactSecurity", s.disableContactSecurity),
        {"contactSecurityWhitelist",
         [&] {
             if (!r.Has("contactSecurityWhitelist")) return;
             const Json::Value& list = r["contactSecurityWhitelist"];
             std::lock_guard<std::mutex> g(s.listsLock);
             s.contactSecurityWhitelist.clear();
             if (!list.isArray()) {
                 zumiLog("Cleared Contact Security Whitelist", 2);
                 return;
             }
             for (const Json::Value& e : list) {
                 if (!e.isString()) continue;
                 s.contactSecurityWhitelist.push_back(e.asString());
                 zumiLog("Added Contact Security Whitelist regex: " + e.asString(), 2);
             }
         }},
        setFlag("disable1To1ChatSecurity", s.disable1To1ChatSecurity),
        {"disableCallSurvey",
         [&] {
             if (r.Bool("disableCallSurvey", b)) s.SetDisableCallSurvey(b, ZumiRuntimeSettings::kLevelPostLogin);
         }},
        setInt("callSurveyPeriod", s.callSurveyPeriod),
        {"internalCallSurvey",
         [&] {
             if (!r.Bool("internalCallSurvey", b) || !b) return;
             s.SetDisableCallSurvey(false, ZumiRuntimeSettings::kLevelPostLogin);
             s.internalCallSurvey = true;
             s.callSurveyPeriod = 0;
         }},
        {"networkStabilityTest",
         [&] {
             if (!r.Bool("networkStabilityTest", b)) return;
             s.networkStabilityTest = b;
             Deliver("ZumiStabilityTestService.enabled", b);
         }},
        {"showFirstTimeUXGuide",
         [&] {
             if (s.showFirstTimeUXGuide && r.Bool("showFirstTimeUXGuide", b)) s.showFirstTimeUXGuide = b;
         }},
        setFlag("disableRecording", s.disableRecording),
        {"disableInvite", [&] { s.disableInvite = r.Bool("disableInvite", b) ? b : false; }},
        {"disableAddressBookEdit",
         [&] {
             if (!r.Bool("disableAddressBookEdit", b)) return;
             s.disableAddressBookEdit = b;
             s.addressBookEditable = !b;
         }},
        setFlag("disableAddressBookRecommendations", s.disableAddressBookRecommendations),
        setFlag("disableOutlookImport", s.disableOutlookImport),
        setFlag("disableHistory", s.disableHistory),
        {"feature_send_prioritymsg",
         [&] {
             if (r.Bool("feature_send_prioritymsg", b)) s.disablePriorityMessages = !b;
         }},
        setFlag("disableAccountOperations", s.disableAccountOperations),
        setFlag("disableScreenShare", s.disableScreenShare),
        {"disableChatSend",
         [&] {
             if (!r.Bool("disableChatSend", b)) return;
             s.disableChatSend = b;
             if (b) s.chatEnabled = false;
         }},
        {"disableChatArchive",
         [&] {
             // Sent with every answer, even when the key is malformed or absent.
             struct SendPreferences {
                 ZumiRuntimeSettings& s;
                 ~SendPreferences() {
                     Json::Value request;
                     request["default"] = s.disableChatArchive ? "never" : "always";
                     request["always"] = Json::Value(Json::arrayValue);
                     request["never"] = Json::Value(Json::arrayValue);
                     Notify("XMPP.archivePreferences", request);
                 }
             } send{s};
             if (r.Bool("disableChatArchive", b)) s.disableChatArchive = b;
         }},
        setFlag("disableChatFileShare", s.disableChatFileShare),
        {"disableGroupChat",
         [&] {
             if (r.Bool("disableGroupChat", b)) s.disableGroupChat = s.disableGroupChat || b;
         }},
        setInt("maxMucSubGroupChatCount", s.maxMucSubGroupChatCount),
        {"use_media_relay",
         [&] {
             if (!s.useMediaRelay && r.Bool("use_media_relay", b)) s.useMediaRelay = b;
         }},
        {"only_use_media_server",
         [&] {
             if (!r.Bool("only_use_media_server", b) || !b) return;
             s.onlyUseMediaServer = true;
             s.useMediaRelay = true;
             s.mediaServerForced = true;
         }},
        setFlag("enablePhoneBridge", s.enablePhoneBridge),
        {"enableOcto",
         [&] {
             if (r.Bool("enableOcto", b) && b) s.enableOcto = true;
         }},
        {"disableBridgeWebSocket",
         [&] {
             if (r.Bool("disableBridgeWebSocket", b)) s.SetForceUseDataChannel(b, ZumiRuntimeSettings::kLevelPostLogin);
         }},
        {"enableBridgeChannelVerbose",
         [&] {
             if (r.Bool("enableBridgeChannelVerbose", b))
                 s.SetBridgeChannelVerbose(b, ZumiRuntimeSettings::kLevelPostLogin);
         }},
        {"regionInfo",
         [&] {
             if (!r.Has("regionInfo")) return;
             const Json::Value& info = r["regionInfo"];
             if (!info.isObject()) throw std::runtime_error("not an object");
             const auto region = zplat::JsonAsString(info.get("region", Json::Value()));
             const auto ip = zplat::JsonAsString(info.get("ip", Json::Value()));
             if (!region || !ip) throw std::runtime_error("\"region\" or \"ip\" is not a text");
             UpdateRegion(*region, *ip, 0);
         }},
        {"regionUrl",
         [&] {
             if (!r.String("regionUrl", t)) return;
             bool refresh = false;
             {
                 std::lock_guard<std::mutex> g(s.regionLock);
                 if (t == s.regionUrl) return;
             }
             s.SetRegionUrl(t.data(), t.size());
             {
                 std::lock_guard<std::mutex> g(s.regionLock);
                 refresh = s.region.empty();
             }
             if (refresh) RefreshRegion();
         }},
        setString("forcedRegion", s.forcedRegion),
        {"disableP2PWebRTC",
         [&] {
             if (!r.Bool("disableP2PWebRTC", b)) return;
             s.disableP2PWebRTC = b;
             zumiLog("disableP2PWebRTC: " + BoolText(b), 2);
         }},
        setString("meetBaseUrl", s.meetBaseUrl),
        {"focusUser",
         [&] {
             if (!r.String("focusUser", t)) return;
             SetFocusUser(t);
             zumiLog("Set Focus User: " + t, 2);
         }},
        setString("phoneNumberListUrl", s.phoneNumberListUrl),
        setString("dialInPinUrl", s.dialInPinUrl),
        turnPolicy("allowTURNRelay", 0, "handleTurnService allowTurnRelay"),
        turnPolicy("forceTURNRelay", 2, "handleTurnService forceTurnRelay"),
        turnPolicy("noTURNRelay", 1, "handleTurnService noTurnRelay"),
        {"forcedTURNServer",
         [&] {
             if (!r.String("forcedTURNServer", t)) return;
             zumiLog("handleTurnService forced TURN server: " + t, 2);
             Deliver("ZumiTurnService.forcedTURNServer", t);
         }},
        turnSwitch("forceUDPTURN", "ZumiTurnService.forceUDP", "handleTurnService forceUDPTurn"),
        turnSwitch("forceTCPTURN", "ZumiTurnService.forceTCP", "handleTurnService forceTCPTURN"),
        turnSwitch("forceTLSTURN", "ZumiTurnService.forceTLS", "handleTurnService forceTLSTURN"),
        turnSwitch("disableUDPTURN", "ZumiTurnService.noUDP", "handleTurnService disableUDPTurn"),
        turnSwitch("disableTCPTURN", "ZumiTurnService.noTCP", "handleTurnService disableTCPTURN"),
        turnSwitch("disableTLSTURN", "ZumiTurnService.noTLS", "handleTurnService disableTLSTURN"),
        {"forceWebRTCAllTURN",
         [&] {
             if (!r.Bool("forceWebRTCAllTURN", b) || !b) return;
             Deliver("ZumiNetworkManager.forceWebRTCAllTURN", true);
             zumiLog("handleTurnService ForceWebRTCAllTURN", 2);
         }},
        {"forceTURNVideoBridge",
         [&] {
             if (!r.Bool("forceTURNVideoBridge", b)) return;
             s.forceTURNVideoBridge = b;
             Deliver("ZumiNetworkManager.forceTURNVideoBridge", b);
             zumiLog("handleTurnService SetForceTURNVideoBridge: " + BoolText(b), 2);
         }},
        setFlag("gdpr_accepted", s.gdprAccepted),
        setFlag("autoHideMeetingControls", s.autoHideMeetingControls),
        {"modules", [&] { Modules(r, s); }},
        setString("S3RecordingURL", s.S3RecordingURL),
        setString("S3RecordingAccessKeyId", s.S3RecordingAccessKeyId),
        setString("S3RecordingPolicy", s.S3RecordingPolicy),
        setString("S3RecordingSignature", s.S3RecordingSignature),
        setString("S3LogURL", s.S3LogURL),
        setString("S3LogAccessKeyId", s.S3LogAccessKeyId),
        setString("S3LogPolicy", s.S3LogPolicy),
        setString("S3LogSignature", s.S3LogSignature),
        setString("zodeZUProjectID", s.zodeZUProjectID),
        setString("zodeZUAuthToken", s.zodeZUAuthToken),
        deliverString("siteToken", "webapi.siteToken"),
        {"disableZodeZU",
         [&] {
             if (r.Bool("disableZodeZU", b)) Deliver("Analytics.disableZodeZU", b);
         }},
        {"zodeZUDomain",
         [&] {
             if (!r.String("zodeZUDomain", t)) return;
             Deliver("Analytics.zodeZUDomain", t);
             zumiLog("ZodeZU Domain: " + t, 2);
         }},
        {"requiredPINTimeout",
         [&] {
             // Zero or less: no compulsory PIN, and the idle time-out keeps its default.
             if (!r.Int("requiredPINTimeout", i) || i <= 0) return;
             s.requiredPinTimeout = i;
             s.requiredPinTimeoutGiven = true;
         }},
        setFlag("disableDialOut", s.disableDialOut),
        setInt("maxBreakoutRoomsCount", s.maxBreakoutRoomsCount),
        {"disableRTCStatsV2",
         [&] {
             if (r.Bool("disableRTCStatsV2", b)) Deliver("ZumiRTCStatsService.enabled", !b);
         }},
        deliverString("rtcStatsServer", "ZumiRTCStatsService.server"),
        {"rtcStatsOrigin",
         [&] {
             if (!r.String("rtcStatsOrigin", t) || t.empty()) return;
             zumiLog((ZumiFormat("ZumiRTCStatsService::SetDefaultOrigin origin:%1%") % t).str(), 2);
             Deliver("ZumiRTCStatsService.defaultOrigin", t);
         }},
        {"alwaysAllowToggleSubtitle",
         [&] {
             if (!r.Bool("alwaysAllowToggleSubtitle", b)) return;
             s.alwaysAllowToggleSubtitle = b;
             zumiLog("handleJitsiTranscriber: alwaysAllowToggleSubtitle: " + BoolText(b), 2);
         }},
        {"allowLocalTranscribing",
         [&] {
             if (!r.Bool("allowLocalTranscribing", b)) return;
             s.allowLocalTranscribing = b;
             zumiLog("handleJitsiTranscriber: allowLocalTranscribing: " + BoolText(b), 2);
         }},
        {"disableVirtualBackground",
         [&] {
             if (!r.Bool("disableVirtualBackground", b)) return;
             s.disableVirtualBackground = b;
             zumiLog("handleVirtualBackground disableVirtualBackground: " + BoolText(b), 2);
         }},
        {"disableStreamResumption",
         [&] {
             if (!r.Bool("disableStreamResumption", b)) return;
             s.disableStreamResumption = b;
             zumiLog("handleStreamResumption disableStreamResumption: " + BoolText(b), 2);
         }},
        {"streamResumptionMaxSleepSeconds",
         [&] {
             if (!r.Int("streamResumptionMaxSleepSeconds", i)) return;
             s.streamResumptionMaxSleepSeconds = i;
             zumiLog((ZumiFormat("handleStreamResumption streamResumptionMaxSleepSeconds: %1%") % i).str(), 2);
         }},
        {"enableScreenShareSettings",
         [&] {
             if (!r.Bool("enableScreenShareSettings", b)) return;
             s.SetShowScreenShareSettings(b, ZumiRuntimeSettings::kLevelPostLogin);
             zumiLog((ZumiFormat("handleScreenshare %1%: %2%") % "enableScreenShareSettings" % BoolText(b)).str(), 2);
         }},
        {"enableSsrcRewriting",
         [&] {
             if (!r.Bool("enableSsrcRewriting", b)) return;
             s.enableSsrcRewriting = b;
             zumiLog("handleSsrcRewriting enableSsrcRewriting: " + BoolText(b), 2);
             Deliver(std::string("XMPP.feature.") + zumi::constants::kNsJitsiSsrcRewriting, b);
         }},
        {"fileTransferForbiddenPaths",
         [&] {
             if (!r.Text("fileTransferForbiddenPaths", t)) return;
             s.fileTransferForbiddenPaths = t;
             zumiLog("handleFileTransferRestrictions fileTransferForbiddenPaths: " + t, 2);
         }},
        {"fileTransferForbiddenExts",
         [&] {
             if (!r.Text("fileTransferForbiddenExts", t)) return;
             s.fileTransferForbiddenExts = t;
             zumiLog("handleFileTransferRestrictions fileTransferForbiddenExts: " + t, 2);
         }},
        {"enableVideoSnapshot",
         [&] {
             if (!r.Bool("enableVideoSnapshot", b)) return;
             s.SetDisableSnapshot(!b, ZumiRuntimeSettings::kLevelPostLogin);
             zumiLog("handleVideoSnapshot enableVideoSnapshot: " + BoolText(!s.disableSnapshot), 2);
         }},
    };

    for (const Step& step : steps) {
        try {
            step.second();
        } catch (const std::exception& e) {
            zumiLog((ZumiFormat("Post Login Parameters are formatted incorrectly: %s\n") %
                     (std::string("\"") + step.first + "\": " + e.what()))
                        .str(),
                    0);
        }
    }
}
