#pragma once
// "config.<account>.json" in the environment folder: the settings of the signed-in account.
// Fields are read and changed under `lock`, each change followed by Save(). Nothing is read
// or written while no account is signed in or the session is not persistent.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/Config/Local/zumiConfigBase.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettings.h"
#include "Tools/Events/ZumiCallbackEvent.h"

class ZumiRuntimeSettings;

class ZumiConfigUser : public ZumiConfigBase {
public:
    struct Rect {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const Rect&) const = default;
    };
    struct WindowLayout {
        bool fullscreen = false, maximized = false, pinned = false;
        int32_t x = 0, y = 0, width = 0, height = 0;
        std::vector<float> splitterPos;
        bool operator==(const WindowLayout&) const = default;
    };
    // Parallel lists, one position per video window.
    struct SavedLayoutEntry {
        std::vector<bool> pin;
        std::vector<int> x, y, width, height;
        bool operator==(const SavedLayoutEntry&) const = default;
    };
    // Fired (event 0, on the per-user event source) with the chat name + "_chat".
    class GroupChatMuteChangedEvent : public ZumiCallbackEvent {
    public:
        GroupChatMuteChangedEvent(std::string name, bool muted) : name(std::move(name)), muted(muted) {}
        int GetType() const override { return 0; }
        std::string name;
        bool muted;
    };
    using ClinicTokens = std::map<std::string, std::shared_ptr<Clinic::Token>>;
    using FolderSource = std::function<std::string()>;

    // Names its file after `runtime`'s signed-in account, in environmentFolder(); an older
    // copy in dataFolder() moves there on first use.
    ZumiConfigUser(ZumiRuntimeSettings& runtime, FolderSource dataFolder, FolderSource environmentFolder);
    ~ZumiConfigUser() override;

    // The process's object, in the application folders.
    static ZumiConfigUser& Instance();

    // Loads the file of the account now signed in; the object then belongs to that account
    // (settings of another account still held are reset first).
    bool Load();
    // False while there is no file to use: no account, a non-persistent session, or (for
    // writes) an account other than the one whose settings this object holds.
    bool SetFilename() override;
    // Writes what is unsaved for the account whose settings are held, then returns every
    // field to its default and replaces the event source, so nothing of that account stays.
    void Reset();
    // Deletes "config.<name>.json" in both folders; with an empty name every per-user file.
    void DeleteUserConfigFiles(const std::string& name);

    void SetAddressBookGroupOpened(const std::string& group, bool opened);
    void SetGroupChatNotificationMuted(const std::string& name, bool muted);
    bool IsGroupChatNotificationMuted(const std::string& name);
    void SetClinicToken(const std::shared_ptr<Clinic::Token>& token);
    void RemoveClinicToken(const std::string& platform);
    ClinicTokens GetClinicTokens();
    // The current event source; Reset replaces it, and subscribers subscribe again.
    std::shared_ptr<ZumiCallbackEventSource> EventSource();

    bool FromJson(const char* data, int size) override;
    void ToJson(std::string& out) override;

    bool autoAccept = false;
    bool autoAcceptAll = false;
    bool hideOfflineContacts = false;
    bool muteAlertsInCall = false;
    // Wrong PINs the lock still allows before it signs the user out; kept across restarts so
    // that a restart gives no fresh tries.
    static constexpr int kPinAttempts = 5;
    int pinAttemptsLeft = kPinAttempts;
    Rect addressbookRect;
    VideoDeviceSettingsTable videoSettings;
    DeviceIndexSet videoFeedExcluded;
    uint64_t callSurveyLastShown = 0;  // Windows file time
    MicrophoneDeviceSettingsTable micSettings;
    DeviceIndexSet microphoneFeedExcluded;
    ClinicTokens clinicTokens;  // tokens stored sealed
    bool clinicDashboardEnabled = true;
    Rect mainWindowRect;
    std::map<std::string, WindowLayout> windowLayout;
    std::map<std::string, std::vector<SavedLayoutEntry>> savedLayout;
    bool PTZWarningShown = false;
    std::set<std::string> group_chat_notification_muted;
    std::string recentEmojis;
    std::string fileViaChatDownloadDirectory;
    std::map<std::string, bool> addressBookGroups;  // true = opened

    std::string userName;  // the account whose settings are held
    bool cameraOnState = false;

private:
    std::string FileIn(const std::string& folder, const std::string& name) const;
    void ReadJson(const Json::Value& root);
    void WriteJson(Json::Value& root);

    ZumiRuntimeSettings& runtime_;
    FolderSource dataFolder_;
    FolderSource environmentFolder_;
    bool loading_ = false;
    std::shared_ptr<ZumiCallbackEventSource> events_;
};
