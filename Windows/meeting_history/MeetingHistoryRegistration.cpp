/*
 * Ties the call history to the main window, the meeting events, the meeting chat and notification
 * clicks by filling their hook structures. Structures shared with others are fetched with Get,
 * changed and handed back with Set, which keeps the fields not touched here. The hooks look up the
 * window, the page or the history service when they run, so they cope with one that does not
 * exist.
 */
#include "Windows/meeting_history/MeetingHistoryRegistration.h"

#include <json/value.h>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingHistory.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUINotifications.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/meeting_history/MeetingHistoryWidget.h"

namespace {

// Followed by the record id in decimal, as in call_history/meeting_record/42. It is an array, not
// a pointer, because the click handler takes the length of the prefix from sizeof.
const char kRecordPlace[] = "call_history/meeting_record/";

// Null when there is no main window, or when its page is missing or of another type; the callers
// check for this.
MeetingHistoryWidget* Page() {
    auto* window = ZumiMainWindow::Current();
    return window ? dynamic_cast<MeetingHistoryWidget*>(window->RecentCallsPage()) : nullptr;
}

// A one-to-one call nobody took: one participant whose first event is a missed incoming call.
void NotifyIfMissed(const std::shared_ptr<ZumiMeetingRecord>& record) {
    const auto first = record->GetFirstParticipant();
    const auto participants = record->GetParticipants();
    if (!first || participants.size() != 1) return;
    const auto events = first->GetEvents();
    // A rejected call has its own event type and gives no notification, nor does a call whose
    // participant has joined after all.
    if (events.empty() || !events.front() || events.front()->type != INCOMING_CALL_MISSED_EVENT || first->HasJoined())
        return;
    const std::string account = first->GetName();
    std::string name = GetContactName(account);
    if (name.empty()) name = account;
    zumiUI::ShowMissedCallNotification(name, account + "@" + GetDefaultUserDomain(),
                                       static_cast<uint64_t>(record->GetId()));
}

}  // namespace

void RegisterMeetingHistory() {
    ZumiHooks().startMeetingHistory = ZumiStartMeetingHistory;

    // The structure also carries watchContacts, which the row delegate and the page read; starting
    // from an empty one would drop it.
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.recentCalls = [](QWidget* parent) -> QWidget* { return new MeetingHistoryWidget(parent); };
    MainWindowCollaborators::Set(mainWindow);

    zumiUI::MeetingHistoryHooks history;
    history.participantEvent = [](std::shared_ptr<ZumiMeetingRecord> record, const std::string&,
                                  std::shared_ptr<ZumiMeetingUserEventRecord_t>) {
        if (auto* page = Page()) page->OnNewParticipantEvent(record);
        // Outside the check for the page, so a missed call is announced even when no page exists.
        NotifyIfMissed(record);
    };
    history.phoneEvent = [](std::shared_ptr<ZumiMeetingRecord> record, const std::string&,
                            std::shared_ptr<ZumiMeetingPhoneUserEventRecord_t>) {
        if (auto* page = Page()) page->ListModel()->AddRecord(record);
    };
    // The duration in the details depends on the end time, so they are redrawn when the ended call
    // belongs to the selected group. The search compares pointers: it must be the very same record
    // object.
    history.endTime = [](std::shared_ptr<ZumiMeetingRecord> record, uint64_t) {
        auto* page = Page();
        const auto group = page ? page->SelectedGroup() : nullptr;
        if (group && std::find(group->records.begin(), group->records.end(), record) != group->records.end())
            page->ShowDetails(group);
    };
    zumiUI::MeetingHistoryHooks::Set(std::move(history));

    XMPP::MeetingHooks meeting = XMPP::MeetingHooks::Get();
    meeting.logMeetingMessage = [](const std::string& account, const std::string& name, const std::string& text,
                                   int64_t timeMs) {
        if (auto service = ZumiMeetingHistory::Instance())
            service->LogMeetingMessage(account, name, text, static_cast<uint64_t>(timeMs));
    };
    XMPP::MeetingHooks::Set(std::move(meeting));

    // A click on a missed-call notification opens Recent Calls at its record.
    NotificationActionHooks actions = NotificationActionHooks::Get();
    // The earlier handler is captured, and actions that are not for a call record are passed on to
    // it.
    actions.run = [other = actions.run](const Json::Value& action, const std::string& notificationId) {
        const std::string url = action.get("url", "").asString();
        if (action.get("action", "").asString() == "goto_ui" && url.rfind(kRecordPlace, 0) == 0) {
            const std::string digits = url.substr(sizeof kRecordPlace - 1);
            // std::stoull would throw on an empty string and read 12 from 12abc, so just digits
            // may reach it. A bad tail ends the action here and does not go to the earlier
            // handler.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 20)
                return;
            const uint64_t id = std::stoull(digits);
            // The window may be used on the Qt thread alone. It is looked up inside the posted
            // task, since it can be gone by the time that runs.
            QtGUIThread::PostEvent([id] {
                auto* window = ZumiMainWindow::Current();
                if (!window) return;
                window->show();
                window->raise();
                emit window->SetSelected(SidebarItemType::RecentCalls);
                // If the record is not in the list yet, the page remembers the id and selects it
                // once rows arrive.
                if (auto* page = Page()) page->SelectRecord(id);
            });
            return;
        }
        if (other) other(action, notificationId);
    };
    NotificationActionHooks::Set(std::move(actions));
}
