#pragma once
// The actions producers attach to notifications, each with the data it carries. Dismissing
// and deleting a saved file work here; what the others do belongs to the subsystems they
// reach (the main window's pages, calls, the microphone, the file manager, the clinic),
// which register one runner that receives the action's JSON form. Without a runner such an
// action is skipped with one log line.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "UIAbstraction/NotificationUI.h"

// An action whose whole state is its JSON form ({"action": name, ...}).
class CNotificationDataAction : public CNotificationAction {
public:
    void Execute(const std::string& notificationId) override;
    std::string GetActionName() const override;
    Json::Value ToJson() const override { return data_; }

protected:
    explicit CNotificationDataAction(const char* name);
    Json::Value data_;
};

// Opens a place of the UI ("video_window", "chat/user/<account>", ...).
class CNotificationGoToUIAction : public CNotificationDataAction {
public:
    explicit CNotificationGoToUIAction(const std::string& url);
};

// Calls a user, given by the bare XMPP address.
class CNotificationCallAction : public CNotificationDataAction {
public:
    explicit CNotificationCallAction(const std::string& bareJid);
};

// Takes a notification away: its own id when given, else the one that carried it.
class CNotificationDismissAction : public CNotificationDataAction {
public:
    explicit CNotificationDismissAction(const std::string& notificationId = std::string());
    void Execute(const std::string& notificationId) override;
};

class CNotificationUnmuteLocalMicrophoneAction : public CNotificationDataAction {
public:
    CNotificationUnmuteLocalMicrophoneAction();
};

class CNotificationDisableTalkWhenMuteForCurrentMeetingAction : public CNotificationDataAction {
public:
    CNotificationDisableTalkWhenMuteForCurrentMeetingAction();
};

class CNotificationOpenFolderAndSelectAction : public CNotificationDataAction {
public:
    explicit CNotificationOpenFolderAndSelectAction(const std::string& savePath);
};

// Removes the saved file.
class CNotificationDeleteFileAction : public CNotificationDataAction {
public:
    explicit CNotificationDeleteFileAction(const std::string& savePath);
    void Execute(const std::string& notificationId) override;
};

class CNotificationUploadFileAction : public CNotificationDataAction {
public:
    CNotificationUploadFileAction(const std::string& savePath, const Json::Value& metaData);
};

// The runner of the actions whose work lives elsewhere; any thread may run it.
struct NotificationActionHooks : RegisteredHooks<NotificationActionHooks> {
    std::function<void(const Json::Value& action, const std::string& notificationId)> run;
};
