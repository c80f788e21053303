#include "UIAbstraction/NotificationActions.h"

#include <filesystem>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
std::string SavePath(const Json::Value& data) {
    const Json::Value& path = data["savePath"];
    return path.isString() ? path.asString() : std::string();
}
}  // namespace

CNotificationDataAction::CNotificationDataAction(const char* name) : data_(Json::objectValue) {
    data_["action"] = name;
}

std::string CNotificationDataAction::GetActionName() const { return data_["action"].asString(); }

void CNotificationDataAction::Execute(const std::string& notificationId) {
    const auto run = NotificationActionHooks::Get().run;
    if (ZumiPresentOrLogOnce(static_cast<bool>(run), "Notification action " + GetActionName())) run(data_, notificationId);
}

CNotificationGoToUIAction::CNotificationGoToUIAction(const std::string& url) : CNotificationDataAction("goto_ui") {
    data_["url"] = url;
}

CNotificationCallAction::CNotificationCallAction(const std::string& bareJid) : CNotificationDataAction("call") {
    data_["jid"] = bareJid;
}

CNotificationDismissAction::CNotificationDismissAction(const std::string& notificationId)
    : CNotificationDataAction("dismiss") {
    if (!notificationId.empty()) data_["notification_id"] = notificationId;
}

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

CNotificationDeleteFileAction::CNotificationDeleteFileAction(const std::string& savePath)
    : CNotificationDataAction("delete_file") {
    data_["savePath"] = savePath;
}

void CNotificationDeleteFileAction::Execute(const std::string&) {
    const std::string path = SavePath(data_);
    std::error_code error;
    const bool removed = !path.empty() && std::filesystem::remove(path, error);
    zumiLog((ZumiFormat(removed ? "File deleted successfully %1%" : "Failed to delete file %1%") % path).str(), 2);
}

CNotificationUploadFileAction::CNotificationUploadFileAction(const std::string& savePath, const Json::Value& metaData)
    : CNotificationDataAction("upload_file") {
    data_["savePath"] = savePath;
    data_["metaData"] = metaData;
}
