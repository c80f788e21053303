/*
 * Builds notification records and hands them to AddNotificationUI, and forwards meeting history
 * events to hooks. The meeting notices share ShowMeetingRecord, which fills the common fields; the
 * file and missed-call notices fill their own because their buttons, click actions or lifetimes
 * differ. The history functions go through PostHistory, which picks the hook on the caller's
 * thread and posts the call with its arguments held by value.
 */
#include "UIAbstraction/zumiUINotifications.h"

#include <utility>

#include "Platform/Json.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUI.h"

namespace zumiUI {
namespace {

const char kVideoWindow[] = "video_window";

notificationUIButton_t Button(const std::string& label, std::initializer_list<std::shared_ptr<CNotificationAction>> actions) {
    notificationUIButton_t button;
    button.label = label;
    // The actions go into the list object the button already holds, so a default-made button must
    // come with one. Their order is kept.
    button.actions->actions.assign(actions.begin(), actions.end());
    return button;
}

// The common form: silent, closable, opening the meeting's video window when clicked.
void ShowMeetingRecord(std::string title, std::string message, std::string headerTitle, int expiration,
                       std::vector<notificationUIButton_t> buttons = {}) {
    // The meeting notices carry the same header id, so they belong to one group even where
    // headerTitle differs, as for breakout rooms. duration is fixed at 5, while the caller chooses
    // expiration: 300 for notices about a change, 5 for the talk-while-muted one.
    notificationUIItemInfo_t info;
    info.headerId = kMeetingNotificationHeader;
    info.headerTitle = std::move(headerTitle);
    info.title = std::move(title);
    info.text = std::move(message);
    info.silent = true;
    info.showCloseButton = true;
    info.duration = 5;
    info.expiration = expiration;
    info.buttons = std::move(buttons);
    info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>(kVideoWindow));
    AddNotificationUI(std::move(info));
}

// Posts the call of one history hook, or logs once that the meeting history is absent.
template <class F>
void PostHistory(F MeetingHistoryHooks::*entry, const char* what, std::function<void(const F&)> call) {
    // The hook is copied before posting, so its presence is judged when the event is raised, and
    // the task calls this copy without looking again. entry selects the field, which lets one
    // template serve the three hooks.
    F hook = MeetingHistoryHooks::Get().*entry;
    if (!ZumiPresentOrLogOnce(static_cast<bool>(hook), std::string("zumiUI::") + what)) return;
    PostToUI([hook = std::move(hook), call = std::move(call)] { call(hook); });
}

}  // namespace

void ShowAudioMutedNotification(const std::string& name) {
    // The text is translated with %1% still in place and the name is put in afterwards, so the
    // lookup key does not depend on the name.
    ShowMeetingRecord(tr("You have been muted", "audio muted notification title"),
                      (ZumiFormat(tr("%1% has muted your audio. However you may unmute yourself at anytime.",
                                     "audio muted notification message")) %
                       name)
                          .str(),
                      tr("Meeting", "meeting notification title"), 300);
}

void ShowMeetingNotification() {
    ShowMeetingRecord(tr("You are now a host of the meeting.", "made host notification title"),
                      tr("You have been granted moderator privileges.", "made host notification message"),
                      tr("Meeting", "meeting notification title"), 300);
}

void ShowBreakoutRoomsNotification(const std::string& roomName) {
    ShowMeetingRecord(
        (ZumiFormat(tr("You have been transferred to %1%.", "breakout rooms transferred notification title")) %
         roomName)
            .str(),
        "", tr("Breakout Rooms", "breakout rooms notification title"), 300);
}

void ShowTalkWhileMutedNotification() {
    ShowMeetingRecord(
        tr("Trying to speak? You are muted.", "talk while muted notification"), "",
        tr("Meeting", "meeting notification title"), 5,
        {Button(tr("Unmute", "Unmute"), {std::make_shared<CNotificationUnmuteLocalMicrophoneAction>()}),
         Button(tr("Disable alert for this meeting", "disable talk when mute alert"),
                {std::make_shared<CNotificationDisableTalkWhenMuteForCurrentMeetingAction>()})});
}

void ShowFileNotification(const std::string& savePath, const std::string& message, const std::string& title,
                          bool uploadOffered, const std::string& uploadLabel, const std::string& metadata) {
    // savePath is the picture shown, the file that upload and discard work on, and the file a
    // click selects in its folder. No header id is set, so the record does not join the meeting
    // group.
    notificationUIItemInfo_t info;
    info.title = title;
    info.text = message;
    info.imagePath = savePath;
    info.silent = true;
    info.showCloseButton = true;
    info.duration = 20;
    info.expiration = 300;
    if (uploadOffered) {
        Json::Value meta;
        // Metadata that does not parse becomes an empty object, so the upload button still appears
        // and its action gets an object.
        if (!zplat::ParseJson(metadata, meta)) meta = Json::Value(Json::objectValue);
        info.buttons.push_back(Button(uploadLabel, {std::make_shared<CNotificationUploadFileAction>(savePath, meta),
                                                    std::make_shared<CNotificationDismissAction>()}));
    }
    // Added after the optional upload button, so the order is upload, then discard; without an
    // offer, discard is the one button.
    info.buttons.push_back(Button(tr("Discard", ""), {std::make_shared<CNotificationDeleteFileAction>(savePath),
                                                     std::make_shared<CNotificationDismissAction>()}));
    info.clickActions->actions.push_back(std::make_shared<CNotificationOpenFolderAndSelectAction>(savePath));
    AddNotificationUI(std::move(info));
}

void ShowFileUploadNotification(const std::string& path, const std::string& message) {
    notificationUIItemInfo_t info;
    info.text = message;
    info.imagePath = path;
    info.silent = true;
    info.showCloseButton = true;
    info.duration = 5;
    info.expiration = 60;
    // The other notices here leave kind at its default; this value sets the upload result apart as
    // the client's own popup.
    info.kind = 2;
    AddNotificationUI(std::move(info));
}

void ShowMissedCallNotification(const std::string& contactName, const std::string& bareJid, uint64_t recordId) {
    // silent, duration and expiration are not set, so the record's defaults apply, unlike in the
    // notices above.
    notificationUIItemInfo_t info;
    info.title = contactName;
    info.text = tr("Missed call", "missed call notification");
    info.buttons.push_back(Button(tr("Call Back", "Call Back"), {std::make_shared<CNotificationCallAction>(bareJid),
                                                                std::make_shared<CNotificationDismissAction>()}));
    info.buttons.push_back(Button(tr("Dismiss", "Dismiss"), {std::make_shared<CNotificationDismissAction>()}));
    // Record 42 gives the target call_history/meeting_record/42.
    info.clickActions->actions.push_back(
        std::make_shared<CNotificationGoToUIAction>("call_history/meeting_record/" + std::to_string(recordId)));
    // A contact's calls missed one after another are one notice with their count.
    info.mergeKey = "missed-call:" + bareJid;
    // The count is not known here, so %1% is passed on unfilled; title and text describe a single
    // call.
    info.countedText = tr("%1% missed calls", "missed calls notification");
    AddNotificationUI(std::move(info));
}

void MeetingHistoryNewParticipantEvent(std::shared_ptr<ZumiMeetingRecord> record, const std::string& user,
                                       std::shared_ptr<ZumiMeetingUserEventRecord_t> event) {
    using Hook = decltype(MeetingHistoryHooks::participantEvent);
    // The template argument is spelled out because the compiler cannot deduce it from a lambda.
    // The captured shared pointers keep the record and event alive until the posted task has run.
    PostHistory<Hook>(&MeetingHistoryHooks::participantEvent, "MeetingHistoryNewParticipantEvent",
                      [record, user, event](const Hook& hook) { hook(record, user, event); });
}

void MeetingHistoryNewPhoneEvent(std::shared_ptr<ZumiMeetingRecord> record, const std::string& user,
                                 std::shared_ptr<ZumiMeetingPhoneUserEventRecord_t> event) {
    using Hook = decltype(MeetingHistoryHooks::phoneEvent);
    PostHistory<Hook>(&MeetingHistoryHooks::phoneEvent, "MeetingHistoryNewPhoneEvent",
                      [record, user, event](const Hook& hook) { hook(record, user, event); });
}

void MeetingHistoryEndTime(std::shared_ptr<ZumiMeetingRecord> record, uint64_t endTime) {
    using Hook = decltype(MeetingHistoryHooks::endTime);
    PostHistory<Hook>(&MeetingHistoryHooks::endTime, "MeetingHistoryEndTime",
                      [record, endTime](const Hook& hook) { hook(record, endTime); });
}

}  // namespace zumiUI
