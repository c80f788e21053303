#include "ApplicationLayer/Config/Local/zumiConfigUser.h"

#include <utility>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Folders.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiFiles.h"

namespace {

std::shared_ptr<ZumiCallbackEventSource> NewEventSource() {
    auto source = std::make_shared<ZumiCallbackEventSource>();
    source->RegisterEvent(0);
    return source;
}

template <class T>
T ListElement(const Json::Value& value);
template <>
int ListElement<int>(const Json::Value& value) { return value.asInt(); }
template <>
bool ListElement<bool>(const Json::Value& value) { return value.asBool(); }
template <>
std::string ListElement<std::string>(const Json::Value& value) { return value.asString(); }

// Fills a list from a JSON array: an empty list takes the array's length; a longer array
// than the list is refused; positions past the array's end take the type's zero.
template <class T>
void ReadJsonList(const Json::Value& json, std::vector<T>& list, const char* typeName) {
    if (json.isNull() || json.empty()) return;
    if (list.empty()) list.resize(json.size());
    if (json.size() > list.size()) {
        zumiLog((ZumiFormat("ERROR: ReadJson(..., %1% &vec) json.size() == %2% > vec.size() == %3%") % typeName %
                 json.size() % list.size()).str(),
                0);
        return;
    }
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) list[i] = i < json.size() ? ListElement<T>(json[i]) : T();
}

template <class T>
Json::Value ListJson(const std::vector<T>& list) {
    Json::Value json(Json::arrayValue);
    for (const auto& item : list) json.append(static_cast<T>(item));
    return json;
}

ZumiConfigUser::Rect ReadRect(const Json::Value& json) {
    ZumiConfigUser::Rect r;
    r.left = json.get("left", 0).asInt();
    r.top = json.get("top", 0).asInt();
    r.right = json.get("right", 0).asInt();
    r.bottom = json.get("bottom", 0).asInt();
    return r;
}

Json::Value RectJson(const ZumiConfigUser::Rect& r) {
    Json::Value json(Json::objectValue);
    json["left"] = r.left;
    json["top"] = r.top;
    json["right"] = r.right;
    json["bottom"] = r.bottom;
    return json;
}

void ReadIndexSet(const Json::Value& json, DeviceIndexSet& set) {
    for (const auto& item : json) set.insert(static_cast<uint8_t>(item.asInt()));
}

Json::Value IndexSetJson(const DeviceIndexSet& set) {
    Json::Value json(Json::arrayValue);
    for (uint8_t index : set) json.append(static_cast<Json::UInt>(index));
    return json;
}

int64_t ReadTime(const Json::Value& json) {
    if (json.isUInt64()) return static_cast<int64_t>(json.asUInt64());
    if (json.isInt64()) return json.asInt64();
    return 0;
}

Json::Value TimeJson(int64_t time) {
    return time >= 0 ? Json::Value(static_cast<Json::UInt64>(time)) : Json::Value(static_cast<Json::Int64>(time));
}

}  // namespace

ZumiConfigUser::ZumiConfigUser(ZumiRuntimeSettings& runtime, FolderSource dataFolder, FolderSource environmentFolder)
    : runtime_(runtime),
      dataFolder_(std::move(dataFolder)),
      environmentFolder_(std::move(environmentFolder)),
      events_(NewEventSource()) {}

ZumiConfigUser::~ZumiConfigUser() { Shutdown(); }

ZumiConfigUser& ZumiConfigUser::Instance() {
    static ZumiConfigUser config(ZumiRuntimeSettings::Instance(), GetDataFolder, GetEnvironmentFolder);
    return config;
}

std::string ZumiConfigUser::FileIn(const std::string& folder, const std::string& name) const {
    // The account name comes from outside: it must stay one file name inside the folder.
    const std::string safe = zplat::Folders::SafeName(name);
    if (safe.empty()) return {};
    return folder + "/config." + safe + ".json";
}

bool ZumiConfigUser::Load() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!userName.empty() && userName != runtime_.userName.get()) Reset();
    loading_ = true;
    const bool loaded = ZumiConfigBase::Load();
    loading_ = false;
    return loaded;
}

bool ZumiConfigUser::SetFilename() {
    const std::string account = runtime_.userName.get();
    if (loading_)
        userName = account;
    else if (account != userName)
        return false;  // the held settings are not those of the signed-in account
    if (userName.empty() || runtime_.notPersistent) return false;
    filename = FileIn(environmentFolder_(), userName);
    ZUMI_ASSERT(!filename.empty());
    if (filename.empty()) return false;
    if (!FileExistsUtf8(filename.c_str())) {
        const std::string old = FileIn(dataFolder_(), userName);
        if (CopyFileUtf8(old.c_str(), filename.c_str())) DeleteFileUtf8(old.c_str());
    }
    return true;
}

void ZumiConfigUser::Reset() {
    std::lock_guard<std::recursive_mutex> g(lock);
    // Pending changes go to the held account's file now, or nowhere: never to the next one.
    Flush();
    autoAccept = false;
    autoAcceptAll = false;
    hideOfflineContacts = false;
    muteAlertsInCall = false;
    addressbookRect = {};
    videoSettings.clear();
    videoFeedExcluded.clear();
    callSurveyLastShown = 0;
    micSettings.clear();
    microphoneFeedExcluded.clear();
    clinicTokens.clear();
    clinicDashboardEnabled = true;
    mainWindowRect = {};
    windowLayout.clear();
    savedLayout.clear();
    PTZWarningShown = false;
    group_chat_notification_muted.clear();
    recentEmojis.clear();
    fileViaChatDownloadDirectory.clear();
    addressBookGroups.clear();
    userName.clear();
    cameraOnState = false;
    events_ = NewEventSource();
}

void ZumiConfigUser::DeleteUserConfigFiles(const std::string& name) {
    for (const std::string& folder : {dataFolder_(), environmentFolder_()}) {
        if (name.empty()) {
            DeleteFilesUtf8(folder.c_str(), "config.*.json");
        } else {
            const std::string path = FileIn(folder, name);
            if (!path.empty()) DeleteFileUtf8(path.c_str());
        }
    }
}

void ZumiConfigUser::SetAddressBookGroupOpened(const std::string& group, bool opened) {
    std::lock_guard<std::recursive_mutex> g(lock);
    addressBookGroups[group] = opened;
    Save();
}

void ZumiConfigUser::SetGroupChatNotificationMuted(const std::string& name, bool muted) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if ((group_chat_notification_muted.count(name) != 0) == muted) return;
    if (muted)
        group_chat_notification_muted.insert(name);
    else
        group_chat_notification_muted.erase(name);
    Save();
    GroupChatMuteChangedEvent event(name + "_chat", muted);
    events_->Fire(0, &event);
}

bool ZumiConfigUser::IsGroupChatNotificationMuted(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(lock);
    return group_chat_notification_muted.count(name) != 0;
}

void ZumiConfigUser::SetClinicToken(const std::shared_ptr<Clinic::Token>& token) {
    if (!token) return;
    std::lock_guard<std::recursive_mutex> g(lock);
    clinicTokens[token->platform] = token;
    Save();
}

void ZumiConfigUser::RemoveClinicToken(const std::string& platform) {
    std::lock_guard<std::recursive_mutex> g(lock);
    clinicTokens.erase(platform);
    Save();
}

ZumiConfigUser::ClinicTokens ZumiConfigUser::GetClinicTokens() {
    std::lock_guard<std::recursive_mutex> g(lock);
    return clinicTokens;
}

std::shared_ptr<ZumiCallbackEventSource> ZumiConfigUser::EventSource() {
    std::lock_guard<std::recursive_mutex> g(lock);
    return events_;
}

bool ZumiConfigUser::FromJson(const char* data, int size) {
    Json::Value root;
    if (!ParseSettingsJson(data, size, "ZumiConfigUser", root)) return false;
    std::lock_guard<std::recursive_mutex> g(lock);
    ReadJson(root);
    return true;
}

void ZumiConfigUser::ToJson(std::string& out) {
    Json::Value root(Json::objectValue);
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        WriteJson(root);
    }
    out = WriteSettingsJson(std::move(root));
}

void ZumiConfigUser::ReadJson(const Json::Value& root) {
    autoAccept = root.get("autoAccept", false).asBool();
    autoAcceptAll = root.get("autoAcceptAll", false).asBool();
    hideOfflineContacts = root.get("hideOfflineContacts", false).asBool();
    muteAlertsInCall = root.get("muteAlertsInCall", false).asBool();
    callSurveyLastShown = root.get("callSurveyLastShown", 0).asUInt64();

    const Json::Value& tokens = root["clinicTokens"];
    for (const auto& name : tokens.isObject() ? tokens.getMemberNames() : std::vector<std::string>()) {
        const Json::Value& json = tokens[name];
        auto token = std::make_shared<Clinic::Token>();
        token->platform = json.get("platform", "").asString();
        token->token = UnprotectSecret(json.get("token", "").asString());
        token->expiry = ReadTime(json["tokenExpiry"]);
        token->refresh_token = UnprotectSecret(json.get("refreshToken", "").asString());
        token->refresh_expiry = ReadTime(json["refreshTokenExpiry"]);
        clinicTokens[name] = std::move(token);
    }

    clinicDashboardEnabled = root.get("clinicDashboardEnabled", true).asBool();
    for (const auto& element : root["savedLayout"]) {
        std::vector<SavedLayoutEntry> entries;
        for (const auto& json : element["layout"]) {
            SavedLayoutEntry entry;
            ReadJsonList(json["pin"], entry.pin, "std::vector<bool>");
            ReadJsonList(json["x"], entry.x, "std::vector<int>");
            ReadJsonList(json["y"], entry.y, "std::vector<int>");
            ReadJsonList(json["width"], entry.width, "std::vector<int>");
            ReadJsonList(json["height"], entry.height, "std::vector<int>");
            entries.push_back(std::move(entry));
        }
        savedLayout[element.get("pattern", "").asString()] = std::move(entries);
    }
    for (const auto& element : root["windowLayout"]) {
        const Json::Value& json = element["layout"];
        WindowLayout layout;
        layout.fullscreen = json.get("fullscreen", false).asBool();
        layout.maximized = json.get("maximized", false).asBool();
        layout.pinned = json.get("pinned", false).asBool();
        layout.x = json.get("x", 0).asInt();
        layout.y = json.get("y", 0).asInt();
        layout.width = json.get("width", 0).asInt();
        layout.height = json.get("height", 0).asInt();
        for (const auto& pos : json["splitterPos"]) layout.splitterPos.push_back(pos.asFloat());
        windowLayout[element.get("windowName", "").asString()] = std::move(layout);
    }

    PTZWarningShown = root.get("PTZWarningShown", false).asBool();
    for (const auto& name : root["group_chat_notification_muted"]) group_chat_notification_muted.insert(name.asString());
    recentEmojis = root.get("recentEmojis", "").asString();
    mainWindowRect = ReadRect(root["mainWindowRect"]);

    // The older separate members win while any of them gives a non-zero edge.
    const int x = root.get("addressbookX", 0).asInt();
    const int y = root.get("addressbookY", 0).asInt();
    const int w = root.get("addressbookW", 0).asInt();
    const int h = root.get("addressbookH", 0).asInt();
    Rect rect{x, y, x + w, y + h};
    if (rect == Rect{}) rect = ReadRect(root["addressbookRect"]);
    addressbookRect = rect;

    const Json::Value& groups = root["addressBookGroups"];
    if (!groups.empty()) {
        std::vector<std::string> opened, closed;
        ReadJsonList(groups["opened"], opened, "std::vector<std::string>");
        ReadJsonList(groups["closed"], closed, "std::vector<std::string>");
        for (const auto& name : opened) addressBookGroups[name] = true;
        for (const auto& name : closed) addressBookGroups[name] = false;
    }

    fileViaChatDownloadDirectory = root.get("fileViaChatDownloadDirectory", "").asString();
    VideoDeviceSettingsMap video;
    ::ReadJson(root["videoSettings"], video);
    videoSettings.assign(std::move(video));
    ReadIndexSet(root["videoFeedExcluded"], videoFeedExcluded);
    MicrophoneDeviceSettingsMap microphones;
    ::ReadJson(root["micSettings"], microphones);
    micSettings.assign(std::move(microphones));
    ReadIndexSet(root["microphoneFeedExcluded"], microphoneFeedExcluded);
}

void ZumiConfigUser::WriteJson(Json::Value& root) {
    root["autoAccept"] = autoAccept;
    root["autoAcceptAll"] = autoAcceptAll;
    root["hideOfflineContacts"] = hideOfflineContacts;
    root["muteAlertsInCall"] = muteAlertsInCall;
    root["addressbookRect"] = RectJson(addressbookRect);
    ::WriteJson(root["videoSettings"], videoSettings);
    root["videoFeedExcluded"] = IndexSetJson(videoFeedExcluded);
    root["callSurveyLastShown"] = static_cast<Json::UInt64>(callSurveyLastShown);
    ::WriteJson(root["micSettings"], micSettings);
    root["microphoneFeedExcluded"] = IndexSetJson(microphoneFeedExcluded);

    Json::Value tokens(Json::objectValue);
    for (const auto& [name, token] : clinicTokens) {
        if (!token) continue;
        Json::Value json(Json::objectValue);
        json["platform"] = token->platform;
        json["token"] = ProtectSecret(token->token);
        json["tokenExpiry"] = TimeJson(token->expiry);
        json["refreshToken"] = ProtectSecret(token->refresh_token);
        json["refreshTokenExpiry"] = TimeJson(token->refresh_expiry);
        tokens[name] = json;
    }
    root["clinicTokens"] = tokens;

    root["clinicDashboardEnabled"] = clinicDashboardEnabled;
    root["mainWindowRect"] = RectJson(mainWindowRect);

    Json::Value windows(Json::arrayValue);
    for (const auto& [name, layout] : windowLayout) {
        Json::Value json(Json::objectValue);
        json["fullscreen"] = layout.fullscreen;
        json["maximized"] = layout.maximized;
        json["pinned"] = layout.pinned;
        json["x"] = layout.x;
        json["y"] = layout.y;
        json["width"] = layout.width;
        json["height"] = layout.height;
        Json::Value splitters(Json::arrayValue);
        for (float pos : layout.splitterPos) splitters.append(static_cast<double>(pos));
        json["splitterPos"] = splitters;
        Json::Value element(Json::objectValue);
        element["windowName"] = name;
        element["layout"] = json;
        windows.append(element);
    }
    root["windowLayout"] = windows;

    Json::Value saved(Json::arrayValue);
    for (const auto& [pattern, entries] : savedLayout) {
        Json::Value element(Json::objectValue);
        element["pattern"] = pattern;
        Json::Value list;  // null for an empty list
        for (const auto& entry : entries) {
            Json::Value json(Json::objectValue);
            Json::Value pins(Json::arrayValue);
            for (bool pin : entry.pin) pins.append(pin);
            json["pin"] = pins;
            json["x"] = ListJson(entry.x);
            json["y"] = ListJson(entry.y);
            json["width"] = ListJson(entry.width);
            json["height"] = ListJson(entry.height);
            list.append(json);
        }
        element["layout"] = list;
        saved.append(element);
    }
    root["savedLayout"] = saved;

    root["PTZWarningShown"] = PTZWarningShown;
    Json::Value muted(Json::arrayValue);
    for (const auto& name : group_chat_notification_muted) muted.append(name);
    root["group_chat_notification_muted"] = muted;
    root["recentEmojis"] = recentEmojis;
    root["fileViaChatDownloadDirectory"] = fileViaChatDownloadDirectory;

    Json::Value opened(Json::arrayValue), closed(Json::arrayValue);
    for (const auto& [name, isOpen] : addressBookGroups) (isOpen ? opened : closed).append(name);
    Json::Value groups(Json::objectValue);
    groups["opened"] = opened;
    groups["closed"] = closed;
    root["addressBookGroups"] = groups;
}
