/*
 * Keeps one account's settings in memory and moves them to and from that account's JSON file. Load
 * adopts the signed-in account as userName, and SetFilename then gives a path only while the
 * runtime settings still name that account, so held values cannot land in another account's file.
 * FromJson and ToJson parse and build the JSON text, while ReadJson and WriteJson map it to the
 * fields and must stay in step. The setters change a field under the recursive lock and then call
 * Save. Reset flushes first, then clears the fields and the owner.
 */
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Folders.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiFiles.h"

namespace {

// The constructor and Reset both build their source here, so event 0 is registered on each of them
// before SetGroupChatNotificationMuted fires it.
std::shared_ptr<ZumiCallbackEventSource> NewEventSource() {
    auto source = std::make_shared<ZumiCallbackEventSource>();
    source->RegisterEvent(0);
    return source;
}

// C++ cannot overload on the return type alone, so the unused pointer selects the conversion:
// ReadJsonList passes a null T* and gets the reader for T.
std::optional<int> ListElement(const Json::Value& value, int*) { return zplat::JsonAsInt(value); }
std::optional<bool> ListElement(const Json::Value& value, bool*) { return zplat::JsonAsBool(value); }
std::optional<std::string> ListElement(const Json::Value& value, std::string*) { return zplat::JsonAsString(value); }

// Fills a list from the array member `key`: an empty list takes the array's length; a longer
// array than the list is refused; positions past the array's end, and elements of the wrong
// type (reported), take the type's zero.
template <class T>
void ReadJsonList(const zplat::JsonMembers& members, const char* key, std::vector<T>& list, const char* typeName) {
    const Json::Value& json = members.Array(key);
    // An empty array leaves the list as it was, without clearing it.
    if (json.empty()) return;
    // The lists passed in from this file start out empty, so they take the array's length and the
    // two limits below matter only for a list sized beforehand. A list of 3 read from [7, 8]
    // becomes 7, 8, 0; one of 3 read from four numbers stays unchanged.
    if (list.empty()) list.resize(json.size());
    if (json.size() > list.size()) {
        zumiLog((ZumiFormat("ERROR: ReadJson(..., %1% &vec) json.size() == %2% > vec.size() == %3%") % typeName %
                 json.size() % list.size()).str(),
                0);
        return;
    }
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        if (i >= json.size()) {
            list[i] = T();
            continue;
        }
        std::optional<T> value = ListElement(json[i], static_cast<T*>(nullptr));
        // The position is added to the key, so a bad third element of "x" is reported as "x.2".
        // The element still takes its place as zero, which keeps parallel lists aligned.
        if (!value) members.Malformed(std::string(key) + "." + std::to_string(i));
        list[i] = value.value_or(T());
    }
}

template <class T>
Json::Value ListJson(const std::vector<T>& list) {
    Json::Value json(Json::arrayValue);
    for (const auto& item : list) json.append(static_cast<T>(item));
    return json;
}

ZumiConfigUser::Rect ReadRect(const zplat::JsonMembers& json) {
    ZumiConfigUser::Rect r;
    r.left = json.Int("left").value_or(0);
    r.top = json.Int("top").value_or(0);
    r.right = json.Int("right").value_or(0);
    r.bottom = json.Int("bottom").value_or(0);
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

// Adds to the set without emptying it first. An element that is no int is reported with its
// position and skipped, and the rest are still read.
void ReadIndexSet(const zplat::JsonMembers& members, const char* key, DeviceIndexSet& set) {
    const Json::Value& json = members.Array(key);
    for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
        if (const std::optional<int> index = zplat::JsonAsInt(json[i]))
            set.insert(static_cast<uint8_t>(*index));
        else
            members.Malformed(std::string(key) + "." + std::to_string(i));
    }
}

Json::Value IndexSetJson(const DeviceIndexSet& set) {
    Json::Value json(Json::arrayValue);
    for (uint8_t index : set) json.append(static_cast<Json::UInt>(index));
    return json;
}

// The unsigned test comes first and takes zero and positive numbers; a negative one such as -5
// fails it and is taken by the signed test. A missing member, text or a fraction gives 0 and is
// not reported.
int64_t ReadTime(const Json::Value& json) {
    if (json.isUInt64()) return static_cast<int64_t>(json.asUInt64());
    if (json.isInt64()) return json.asInt64();
    return 0;
}

// Non-negative times are stored as unsigned and negative ones as signed, so both come back
// unchanged through ReadTime.
Json::Value TimeJson(int64_t time) {
    return time >= 0 ? Json::Value(static_cast<Json::UInt64>(time)) : Json::Value(static_cast<Json::Int64>(time));
}

}  // namespace

ZumiConfigUser::ZumiConfigUser(ZumiRuntimeSettings& runtime, FolderSource dataFolder, FolderSource environmentFolder)
    : runtime_(runtime),
      dataFolder_(std::move(dataFolder)),
      environmentFolder_(std::move(environmentFolder)),
      events_(NewEventSource()) {}

// Shutdown has to run while this class's fields and overrides still exist. In the base's
// destructor they would be gone, and a virtual call there would no longer reach ToJson or
// SetFilename of this class.
ZumiConfigUser::~ZumiConfigUser() { Shutdown(); }

ZumiConfigUser& ZumiConfigUser::Instance() {
    static ZumiConfigUser config(ZumiRuntimeSettings::Instance(), GetDataFolder, GetEnvironmentFolder);
    return config;
}

// Returns an empty path when SafeName leaves nothing of the name, so callers must test for that
// before touching a file. A safe name of "anna" in folder "F" gives "F/config.anna.json".
std::string ZumiConfigUser::FileIn(const std::string& folder, const std::string& name) const {
    // The account name comes from outside: it must stay one file name inside the folder.
    const std::string safe = zplat::Folders::SafeName(name);
    if (safe.empty()) return {};
    return folder + "/config." + safe + ".json";
}

bool ZumiConfigUser::Load() {
    std::lock_guard<std::recursive_mutex> g(lock);
    // With "anna" held and "ben" signed in, the held fields are reset before ben's file is read.
    // This is needed because ReadJson adds to several maps and sets, so anna's entries would
    // otherwise remain among ben's. For the same account nothing is reset, and the file is read
    // over the held values.
    if (!userName.empty() && userName != runtime_.userName.get()) Reset();
    // Tells SetFilename that this is a load, the one case in which it may change userName.
    loading_ = true;
    const bool loaded = ZumiConfigBase::Load();
    loading_ = false;
    return loaded;
}

bool ZumiConfigUser::SetFilename() {
    // Compared and adopted from one copy, so both uses see the same account even if the runtime
    // settings change meanwhile.
    const std::string account = runtime_.userName.get();
    if (loading_)
        userName = account;
    else if (account != userName)
        return false;  // the held settings are not those of the signed-in account
    // During a load userName has been set by this point, even when the session is not persistent
    // and no file is used. Later calls for the same account are then stopped here as well.
    if (userName.empty() || runtime_.notPersistent) return false;
    filename = FileIn(environmentFolder_(), userName);
    ZUMI_ASSERT(!filename.empty());
    if (filename.empty()) return false;
    // The older copy is looked for only while the new file does not exist, so it can never
    // overwrite newer settings.
    if (!FileExistsUtf8(filename.c_str())) {
        const std::string old = FileIn(dataFolder_(), userName);
        // The old file is deleted only after the copy succeeded; a failed copy leaves it in place
        // for a later attempt. Having no file in either folder is no error: the path still stands
        // for the first write.
        if (CopyFileUtf8(old.c_str(), filename.c_str())) DeleteFileUtf8(old.c_str());
    }
    return true;
}

void ZumiConfigUser::Reset() {
    std::lock_guard<std::recursive_mutex> g(lock);
    // Pending changes go to the held account's file now, or nowhere: never to the next one.
    Flush();
    // From here on the fields change without a Save, so the defaults do not replace what the file
    // holds. A new persistent field needs its default here too, or its value passes to the next
    // account.
    autoAccept = false;
    autoAcceptAll = false;
    hideOfflineContacts = false;
    muteAlertsInCall = false;
    pinAttemptsLeft = kPinAttempts;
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
    // Cleared only after the flush above, because SetFilename compares this name with the
    // signed-in account. Once it is empty, SetFilename refuses every path until the next Load.
    userName.clear();
    cameraOnState = false;
    // Later events fire on the new source only. A subscriber that still holds the old one keeps it
    // alive through its pointer but hears nothing more from this object.
    events_ = NewEventSource();
}

// Deletes files only: the held fields and userName stay, so a later save for the held account can
// create its file again.
void ZumiConfigUser::DeleteUserConfigFiles(const std::string& name) {
    for (const std::string& folder : {dataFolder_(), environmentFolder_()}) {
        if (name.empty()) {
            DeleteFilesUtf8(folder.c_str(), "config.*.json");
        } else {
            const std::string path = FileIn(folder, name);
            // An empty path means that the name gave no usable file name, and nothing is deleted
            // for it.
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
    // Setting the state that already holds does nothing, so there is neither a write nor an event
    // for it.
    if ((group_chat_notification_muted.count(name) != 0) == muted) return;
    if (muted)
        group_chat_notification_muted.insert(name);
    else
        group_chat_notification_muted.erase(name);
    Save();
    // The set keeps the plain name and the event carries the suffixed one: muting "team" stores
    // "team" and reports "team_chat".
    GroupChatMuteChangedEvent event(name + "_chat", muted);
    // Fired after the change and with the lock held. The event lives on this stack frame, so a
    // handler must not keep its address.
    events_->Fire(0, &event);
}

bool ZumiConfigUser::IsGroupChatNotificationMuted(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(lock);
    return group_chat_notification_muted.count(name) != 0;
}

void ZumiConfigUser::SetClinicToken(const std::shared_ptr<Clinic::Token>& token) {
    if (!token) return;
    std::lock_guard<std::recursive_mutex> g(lock);
    // Filed under its platform, so a second token for the same platform replaces the first. The
    // pointer itself is stored, which means the caller and this object share one token.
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
    // The map is copied under the lock but the tokens are shared with it. The caller can walk the
    // copy without the lock, while a change to a token also changes the held one and is not saved
    // by itself.
    return clinicTokens;
}

std::shared_ptr<ZumiCallbackEventSource> ZumiConfigUser::EventSource() {
    std::lock_guard<std::recursive_mutex> g(lock);
    return events_;
}

bool ZumiConfigUser::FromJson(const char* data, int size) {
    Json::Value root;
    // Parsed into a local value before the lock is taken; text that cannot be parsed returns false
    // and leaves every field as it was.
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
    // The lock covers only the copying of the fields. Turning them into text works on the local
    // value and does not hold up other threads.
    out = WriteSettingsJson(std::move(root));
}

// Runs under the lock taken by FromJson. Single values are overwritten, with the default where the
// file gives none, and the device settings tables are replaced whole. The token, layout, mute,
// group and index collections are added to, so entries already held stay unless the file has the
// same key.
void ZumiConfigUser::ReadJson(const Json::Value& root) {
    const zplat::JsonMembers m = Members(root, "ZumiConfigUser");
    autoAccept = m.Bool("autoAccept").value_or(false);
    autoAcceptAll = m.Bool("autoAcceptAll").value_or(false);
    hideOfflineContacts = m.Bool("hideOfflineContacts").value_or(false);
    muteAlertsInCall = m.Bool("muteAlertsInCall").value_or(false);
    // Kept within the allowed numbers, whatever the file says.
    pinAttemptsLeft = std::clamp(m.Int("pinAttemptsLeft").value_or(kPinAttempts), 0, kPinAttempts);
    callSurveyLastShown = m.UInt64("callSurveyLastShown").value_or(0);

    const zplat::JsonMembers tokenMembers = m.Child("clinicTokens");
    const Json::Value& tokens = m.Object("clinicTokens");
    for (const auto& name : tokens.getMemberNames()) {
        if (!tokens[name].isObject()) {
            tokenMembers.Malformed(name);
            // One bad token is reported and passed over; the others are still read.
            continue;
        }
        const zplat::JsonMembers json = tokenMembers.Nested(tokens[name], name);
        auto token = std::make_shared<Clinic::Token>();
        token->platform = json.String("platform").value_or("");
        token->token = UnprotectSecret(json.String("token").value_or(""));
        token->expiry = ReadTime(tokens[name]["tokenExpiry"]);
        token->refresh_token = UnprotectSecret(json.String("refreshToken").value_or(""));
        token->refresh_expiry = ReadTime(tokens[name]["refreshTokenExpiry"]);
        // The key is the member name in the file, not the "platform" value inside it. WriteJson
        // writes the map key back as the member name.
        clinicTokens[name] = std::move(token);
    }

    clinicDashboardEnabled = m.Bool("clinicDashboardEnabled").value_or(true);
    const Json::Value& layouts = m.Array("savedLayout");
    for (Json::ArrayIndex i = 0; i < layouts.size(); ++i) {
        const std::string name = "savedLayout." + std::to_string(i);
        if (!layouts[i].isObject()) {
            m.Malformed(name);
            continue;
        }
        const zplat::JsonMembers element = m.Nested(layouts[i], name);
        std::vector<SavedLayoutEntry> entries;
        const Json::Value& layout = element.Array("layout");
        for (Json::ArrayIndex k = 0; k < layout.size(); ++k) {
            const zplat::JsonMembers json = element.Nested(layout[k], "layout." + std::to_string(k));
            // An element that is no object is reported but still yields an entry, so the entries
            // after it keep their positions in the layout.
            if (!layout[k].isObject()) element.Malformed("layout." + std::to_string(k));
            SavedLayoutEntry entry;
            ReadJsonList(json, "pin", entry.pin, "std::vector<bool>");
            ReadJsonList(json, "x", entry.x, "std::vector<int>");
            ReadJsonList(json, "y", entry.y, "std::vector<int>");
            ReadJsonList(json, "width", entry.width, "std::vector<int>");
            ReadJsonList(json, "height", entry.height, "std::vector<int>");
            entries.push_back(std::move(entry));
        }
        // Elements with the same pattern replace one another and the last one wins; one without a
        // pattern is kept under the empty name.
        savedLayout[element.String("pattern").value_or("")] = std::move(entries);
    }
    const Json::Value& windows = m.Array("windowLayout");
    for (Json::ArrayIndex i = 0; i < windows.size(); ++i) {
        const std::string name = "windowLayout." + std::to_string(i);
        if (!windows[i].isObject()) {
            m.Malformed(name);
            continue;
        }
        const zplat::JsonMembers element = m.Nested(windows[i], name);
        const zplat::JsonMembers json = element.Child("layout");
        WindowLayout layout;
        layout.fullscreen = json.Bool("fullscreen").value_or(false);
        layout.maximized = json.Bool("maximized").value_or(false);
        layout.pinned = json.Bool("pinned").value_or(false);
        layout.x = json.Int("x").value_or(0);
        layout.y = json.Int("y").value_or(0);
        layout.width = json.Int("width").value_or(0);
        layout.height = json.Int("height").value_or(0);
        const Json::Value& splitter = json.Array("splitterPos");
        for (Json::ArrayIndex k = 0; k < splitter.size(); ++k) {
            if (const std::optional<double> pos = zplat::JsonAsNumber(splitter[k]))
                layout.splitterPos.push_back(static_cast<float>(*pos));
            else
                json.Malformed("splitterPos." + std::to_string(k));
        }
        windowLayout[element.String("windowName").value_or("")] = std::move(layout);
    }

    PTZWarningShown = m.Bool("PTZWarningShown").value_or(false);
    const Json::Value& muted = m.Array("group_chat_notification_muted");
    for (Json::ArrayIndex i = 0; i < muted.size(); ++i) {
        if (const std::optional<std::string> name = zplat::JsonAsString(muted[i]))
            group_chat_notification_muted.insert(*name);
        else
            m.Malformed("group_chat_notification_muted." + std::to_string(i));
    }
    recentEmojis = m.String("recentEmojis").value_or("");
    mainWindowRect = ReadRect(m.Child("mainWindowRect"));

    // The older separate members win while any of them gives a non-zero edge.
    const int x = m.Int("addressbookX").value_or(0);
    const int y = m.Int("addressbookY").value_or(0);
    const int w = m.Int("addressbookW").value_or(0);
    const int h = m.Int("addressbookH").value_or(0);
    // Edges are added in 64 bits: the file's numbers may be anywhere in the int range.
    auto edge = [](int from, int size) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t(from) + size, INT32_MIN, INT32_MAX));
    };
    // Position and size become edges: x 100, y 50, w 300, h 200 give left 100, top 50, right 400,
    // bottom 250. Only when all four edges are zero is "addressbookRect" read, the one form
    // WriteJson writes.
    Rect rect{x, y, edge(x, w), edge(y, h)};
    if (rect == Rect{}) rect = ReadRect(m.Child("addressbookRect"));
    addressbookRect = rect;

    const zplat::JsonMembers groups = m.Child("addressBookGroups");
    std::vector<std::string> opened, closed;
    ReadJsonList(groups, "opened", opened, "std::vector<std::string>");
    ReadJsonList(groups, "closed", closed, "std::vector<std::string>");
    for (const auto& name : opened) addressBookGroups[name] = true;
    // Applied second, so a name found in both lists ends up closed.
    for (const auto& name : closed) addressBookGroups[name] = false;

    fileViaChatDownloadDirectory = m.String("fileViaChatDownloadDirectory").value_or("");
    VideoDeviceSettingsMap video;
    ::ReadJson(m.Object("videoSettings"), video, MalformedReport("ZumiConfigUser", "videoSettings."));
    // Built in a local map first and then handed over in one step, so devices absent from the file
    // do not linger in the table.
    videoSettings.assign(std::move(video));
    ReadIndexSet(m, "videoFeedExcluded", videoFeedExcluded);
    MicrophoneDeviceSettingsMap microphones;
    ::ReadJson(m.Object("micSettings"), microphones, MalformedReport("ZumiConfigUser", "micSettings."));
    micSettings.assign(std::move(microphones));
    ReadIndexSet(m, "microphoneFeedExcluded", microphoneFeedExcluded);
}

// Called by ToJson under the lock with a fresh object. userName and cameraOnState are left out
// here and in ReadJson, so they last only as long as this object holds them.
void ZumiConfigUser::WriteJson(Json::Value& root) {
    root["autoAccept"] = autoAccept;
    root["autoAcceptAll"] = autoAcceptAll;
    root["hideOfflineContacts"] = hideOfflineContacts;
    root["muteAlertsInCall"] = muteAlertsInCall;
    root["pinAttemptsLeft"] = pinAttemptsLeft;
    root["addressbookRect"] = RectJson(addressbookRect);
    ::WriteJson(root["videoSettings"], videoSettings);
    root["videoFeedExcluded"] = IndexSetJson(videoFeedExcluded);
    root["callSurveyLastShown"] = static_cast<Json::UInt64>(callSurveyLastShown);
    ::WriteJson(root["micSettings"], micSettings);
    root["microphoneFeedExcluded"] = IndexSetJson(microphoneFeedExcluded);

    Json::Value tokens(Json::objectValue);
    for (const auto& [name, token] : clinicTokens) {
        // The map is a public field and may hold a null pointer; such an entry is left out of the
        // file.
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
            // The first append turns the null value into an array, so only a pattern without
            // entries stores null.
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
    // Each name goes into exactly one of the two arrays, chosen by its flag, which ReadJson turns
    // back into true or false.
    for (const auto& [name, isOpen] : addressBookGroups) (isOpen ? opened : closed).append(name);
    Json::Value groups(Json::objectValue);
    groups["opened"] = opened;
    groups["closed"] = closed;
    root["addressBookGroups"] = groups;
}
