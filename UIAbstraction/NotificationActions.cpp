/*
 * Each notification action keeps its name and parameters in one JSON object, filled by its
 * constructor. Execute by default passes that object and the notification id to the installed run
 * hook; dismissing and deleting a file do their work here instead. CreateNotificationAction goes
 * the other way, choosing the class by the "action" string and reading its parameters back. The
 * key spellings used by constructors and factory therefore have to stay in step.
 */
#include "UIAbstraction/NotificationActions.h"

#include <filesystem>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
// Yields an empty string for a non-object, a missing key or a value that is not a string. The
// const reference matters: jsoncpp's const lookup returns null for a missing key, while the
// non-const one would insert it.
std::string Text(const Json::Value& data, const char* key) {
    if (!data.isObject()) return {};
    const Json::Value& value = data[key];
    return value.isString() ? value.asString() : std::string();
}
std::string SavePath(const Json::Value& data) { return Text(data, "savePath"); }
}  // namespace

// Runs before a derived constructor's body, so the name is in place when the parameters are added
// beside it.
CNotificationDataAction::CNotificationDataAction(const char* name) : data_(Json::objectValue) {
    data_["action"] = name;
}

std::string CNotificationDataAction::GetActionName() const { return data_["action"].asString(); }

void CNotificationDataAction::Execute(const std::string& notificationId) {
    // Looked up at each execution, so an action may be built before the hook is installed. Without
    // a hook, nothing is run.
    const auto run = NotificationActionHooks::Get().run;
    if (ZumiPresentOrLogOnce(static_cast<bool>(run), "Notification action " + GetActionName())) run(data_, notificationId);
}

CNotificationGoToUIAction::CNotificationGoToUIAction(const std::string& url) : CNotificationDataAction("goto_ui") {
    data_["url"] = url;
}

CNotificationCallAction::CNotificationCallAction(const std::string& bareJid) : CNotificationDataAction("call") {
    data_["jid"] = bareJid;
}

CNotificationJoinMeetingAction::CNotificationJoinMeetingAction(const std::string& meetingId)
    : CNotificationDataAction("join_meeting") {
    data_["meeting_id"] = meetingId;
}

CNotificationSendChatAction::CNotificationSendChatAction(const std::string& peerAccount, const std::string& message)
    : CNotificationDataAction("chat") {
    // This key is "zumiid", while the desktop share response uses "zumi_id". A spelling changed on
    // one side only would read back as an empty string.
    data_["zumiid"] = peerAccount;
    data_["message"] = message;
}

CNotificationDesktopShareWaitCancelAction::CNotificationDesktopShareWaitCancelAction(const std::string& fullJid)
    : CNotificationDataAction("desktop_share_wait") {
    data_["jid"] = fullJid;
}

CNotificationDesktopShareResponseAction::CNotificationDesktopShareResponseAction(const std::string& account,
                                                                                 const std::string& resource, bool accept)
    : CNotificationDataAction("desktop_share_response") {
    data_["zumi_id"] = account;
    data_["resource"] = resource;
    // Stored as text because the factory reads strings only: a JSON boolean true would read back
    // as empty and turn into a refusal.
    data_["accept"] = accept ? "true" : "false";
}

CNotificationDismissAction::CNotificationDismissAction(const std::string& notificationId)
    : CNotificationDataAction("dismiss") {
    // An empty id is left out, since a stored "" would still count as a string and keep Execute
    // from falling back to its argument.
    if (!notificationId.empty()) data_["notification_id"] = notificationId;
}

// The id given at construction wins; otherwise the notification being executed is removed.
void CNotificationDismissAction::Execute(const std::string& notificationId) {
    const Json::Value& own = data_["notification_id"];
    zumiUI::RemoveNotificationUI(own.isString() ? own.asString() : notificationId);
}

CNotificationUnmuteLocalMicrophoneAction::CNotificationUnmuteLocalMicrophoneAction()
    : CNotificationDataAction("unmute_local_mic") {}

CNotificationDisableTalkWhenMuteForCurrentMeetingAction::CNotificationDisableTalkWhenMuteForCurrentMeetingAction()
    : CNotificationDataAction("disable_talk_when_mute_current") {}

CNotificationOpenFolderAndSelectAction::CNotificationOpenFolderAndSelectAction(const std::string& savePath)
    : CNotificationDataAction("open_folder_select_file") {
    data_["savePath"] = savePath;
}

// Replaces the freshly built data with the whole element, so fields beyond savePath survive and
// reach the hook.
std::shared_ptr<CNotificationAction> CNotificationOpenFolderAndSelectAction::ReadBack(const Json::Value& element) {
    auto action = std::make_shared<CNotificationOpenFolderAndSelectAction>(SavePath(element));
    action->data_ = element;
    return action;
}

CNotificationDeleteFileAction::CNotificationDeleteFileAction(const std::string& savePath)
    : CNotificationDataAction("delete_file") {
    data_["savePath"] = savePath;
}

void CNotificationDeleteFileAction::Execute(const std::string&) {
    const std::string path = SavePath(data_);
    std::error_code error;
    // The error_code overload reports failure without throwing. It also returns false when the
    // file does not exist, so that case is logged as a failure too.
    const bool removed = !path.empty() && std::filesystem::remove(path, error);
    zumiLog((ZumiFormat(removed ? "File deleted successfully %1%" : "Failed to delete file %1%") % path).str(), 2);
}

CNotificationUploadFileAction::CNotificationUploadFileAction(const std::string& savePath, const Json::Value& metaData)
    : CNotificationDataAction("upload_file") {
    data_["savePath"] = savePath;
    data_["metaData"] = metaData;
}

// Returns null for a non-object, a missing name or a name without a branch, which includes
// "dismiss", "delete_file" and "upload_file". Missing parameters do not prevent creation:
// {"action":"call"} gives a call action with an empty jid.
std::shared_ptr<CNotificationAction> CreateNotificationAction(const Json::Value& element) {
    const std::string name = Text(element, "action");
    if (name == "goto_ui") return std::make_shared<CNotificationGoToUIAction>(Text(element, "url"));
    if (name == "call") return std::make_shared<CNotificationCallAction>(Text(element, "jid"));
    if (name == "join_meeting") return std::make_shared<CNotificationJoinMeetingAction>(Text(element, "meeting_id"));
    if (name == "chat")
        return std::make_shared<CNotificationSendChatAction>(Text(element, "zumiid"), Text(element, "message"));
    if (name == "desktop_share_wait") return std::make_shared<CNotificationDesktopShareWaitCancelAction>(Text(element, "jid"));
    if (name == "desktop_share_response")
        return std::make_shared<CNotificationDesktopShareResponseAction>(Text(element, "zumi_id"), Text(element, "resource"),
                                                                         Text(element, "accept") == "true");
    if (name == "unmute_local_mic") return std::make_shared<CNotificationUnmuteLocalMicrophoneAction>();
    if (name == "disable_talk_when_mute_current")
        return std::make_shared<CNotificationDisableTalkWhenMuteForCurrentMeetingAction>();
    if (name == "open_folder_select_file") return CNotificationOpenFolderAndSelectAction::ReadBack(element);
    return nullptr;
}
