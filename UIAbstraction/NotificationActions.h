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

// Joins a meeting by its id.
class CNotificationJoinMeetingAction : public CNotificationDataAction {
public:
    explicit CNotificationJoinMeetingAction(const std::string& meetingId);
};

// Carries a chat message to a peer; clicking it does nothing of its own.
class CNotificationSendChatAction : public CNotificationDataAction {
public:
    CNotificationSendChatAction(const std::string& peerAccount, const std::string& message);
    void Execute(const std::string&) override {}
};

// The asker's Cancel of a desktop-share request: the participant's full XMPP address.
class CNotificationDesktopShareWaitCancelAction : public CNotificationDataAction {
public:
    explicit CNotificationDesktopShareWaitCancelAction(const std::string& fullJid);
};

// The asked participant's answer to a desktop-share request.
class CNotificationDesktopShareResponseAction : public CNotificationDataAction {
public:
    CNotificationDesktopShareResponseAction(const std::string& account, const std::string& resource, bool accept);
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
    // Read back: keeps the whole element.
    static std::shared_ptr<CNotificationAction> ReadBack(const Json::Value& element);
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

// An action read back from its JSON form; empty for a name not read back (dismiss,
// delete_file, upload_file, unknown names, elements without "action"). Missing keys read as
// empty strings.
std::shared_ptr<CNotificationAction> CreateNotificationAction(const Json::Value& element);

// The runner of the actions whose work lives elsewhere; any thread may run it.
struct NotificationActionHooks : RegisteredHooks<NotificationActionHooks> {
    std::function<void(const Json::Value& action, const std::string& notificationId)> run;

    ZUMI_SLOTS(NotificationActionHooks, run)
};
