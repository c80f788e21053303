// The test build's watcher of the main meeting window, ZUMI_TEST_MEETING_WINDOW=1: turns the
// meeting-window setting on (as the web command map would; "watch" leaves it as the program has
// it) and logs, at each change, whether
// the window shows, its screen rectangle, each dialing tile with its name, status and where
// its visible buttons are, and each docked feed with its screen rectangle and where its pop-out
// or "more" button is.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QTextBrowser>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <string>

#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"
#include "Windows/Chat/recent_chats/RecentChatItemWidget.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/main/InviteUserList.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/meeting/AutoCaptionWidget.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"
#include "Windows/dial_keypad_widget.h"
#include "Windows/dial_phone_widget.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/MeetingJoinWidgets.h"
#include "Windows/meeting/RemoteParticipantControls.h"
#include "VideoBarControls.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_dialing_widget.h"
#include "Windows/meeting/video_master_window.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
std::string MeetingAt(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

// The chips of the contacts picked in the add-participant panel, as they read.
std::string ChosenNames(MeetingAddParticipantWidget* panel) {
    std::string names;
    for (const auto& item : panel->Input()->GetItems())
        if (item) names += " \"" + item->displayName + "\"";
    return names;
}

std::string MeetingRect(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(w->width()) + "," +
           std::to_string(w->height());
}
}  // namespace

void WatchMeetingWindowForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_MEETING_WINDOW")) return;
    // "watch": the mode stays as the program sets it (a web command's), only watched.
    if (std::string(std::getenv("ZUMI_TEST_MEETING_WINDOW")) != "watch") {
        MeetingWindowSetting setting = GetMeetingWindowSetting();
        setting.enabled = true;
        SetMeetingWindowSetting(setting);
    }
    LogEachNewLineForTest(owner, 250, []() -> std::string {
        CVideoMasterWindow* w = CVideoMasterWindow::GetVideoMasterWindow();
        if (!w) return "Meeting window: none";
        if (!w->isVisible()) return "Meeting window: hidden";
        std::string line = "Meeting window: shown at " + MeetingRect(w) + " area " + MeetingRect(w->VideoContainer());
        for (const auto& [account, tile] : w->DialingWidgets()) {
            line += "; tile " + account + " \"" + tile->labDisplayname->text().toStdString() + "\" \"" +
                    tile->labDialingStatus->text().toStdString() + "\" at " + MeetingRect(tile);
            for (const auto& [name, button] : {std::pair{" cancel call", tile->btnEndCall},
                                               std::pair{" redial", tile->btnRedial}, std::pair{" remove", tile->btnRemove}})
                if (button->isVisible()) line += std::string(name) + " at " + MeetingAt(button);
        }
        for (const auto& [window, central] : w->DockedVideos()) {
            // A docked picture the user has hidden (the own self view) is not on screen.
            if (!central->isVisible()) continue;
            auto* feed = qobject_cast<CVideoFeedWindow*>(window);
            line += std::string(window->IsLocal() ? "; feed local " : "; feed remote ") +
                    (feed ? feed->User().account_name() : std::string()) + " at " + MeetingRect(central);
            // Its bars over the video while they show, and pinned while a menu of theirs is open.
            if (feed)
                for (const auto& [name, bar] : {std::pair{" top bar", feed->TopBar()}, std::pair{" bottom bar", feed->BottomBar()}})
                    if (bar && bar->isVisible()) line += std::string(name) + (bar->IsPinned() ? " pinned" : " shown");
            // The status strip along the picture's foot (the microphone-off mark and the meters).
            if (QWidget* strip = feed ? feed->StatusStrip() : nullptr; strip && strip->isVisible()) line += " status strip";
            // The docked feed's own way out: the own window's pop-out button, the participant's
            // "more" button.
            if (QPushButton* undock = feed ? feed->UndockButton() : nullptr; ShownInBar(undock))
                line += " undock at " + MeetingAt(undock);
            if (QPushButton* more = feed ? feed->MoreButton() : nullptr; ShownInBar(more))
                line += " more at " + MeetingAt(more);
            // The phone bridge's window: its dial keypad button.
            if (RemoteParticipantControls* controls = feed ? feed->ParticipantControls() : nullptr)
                if (QPushButton* keypad = controls->DialKeypadButton(); ShownInBar(keypad))
                    line += " dial keypad at " + MeetingAt(keypad);
        }
        line += "; close at " + MeetingAt(w->CloseButton()) + "; leave at " + MeetingAt(w->LeaveButton());
        // The bar as drawn: which buttons show a picture, and the words they show.
        line += "; bar";
        for (const auto& [name, button] : std::initializer_list<std::pair<const char*, QAbstractButton*>>{
                 {"mic", w->MicButton()}, {"mic menu", w->AudioOptionsButton()}, {"camera", w->CameraButton()},
                 {"camera menu", w->VideoOptionsButton()}, {"chat", w->ChatButton()}, {"add", w->AddButton()},
                 {"share", w->ScreenShareButton()}, {"more", w->MoreButton()}, {"leave", w->LeaveButton()}}) {
            if (!button->isVisible()) continue;
            line += std::string(" ") + name + (button->icon().isNull() ? " bare" : " picture");
            if (!button->text().isEmpty()) line += " \"" + button->text().toStdString() + "\"";
        }
        // While the computer audio is off, the bar's mark of it: the white pixels it draws (a
        // bare check box is a white square).
        if (QCheckBox* mark = w->AudioSuppressedMark(); mark && mark->isVisible()) {
            const QImage drawn = mark->grab().toImage();
            int white = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) {
                    const QColor c = drawn.pixelColor(x, y);
                    if (c.red() > 240 && c.green() > 240 && c.blue() > 240) ++white;
                }
            line += "; audio off mark " + std::string(mark->isChecked() ? "checked" : "unchecked") + " white " +
                    std::to_string(white);
        }
        // The microphone button's state as drawn: checked is muted.
        if (w->MicButton()->isVisible()) line += w->MicButton()->isChecked() ? "; mic shows muted" : "; mic shows on";
        if (w->AddButton()->isVisible()) line += "; add at " + MeetingAt(w->AddButton());
        if (w->ChatButton()->isVisible()) line += "; chat at " + MeetingAt(w->ChatButton());
        // The others the chat button weighs (running, connecting, being called): with two or
        // more it opens the meeting's chat, with one the chat with him.
        if (const auto counts = VideoMasterWindowServices::Get().meetingUserCounts) {
            const auto c = counts();
            line += "; others " + std::to_string(c.running + c.connecting + c.calling) + " (" +
                    std::to_string(c.running + c.connecting) + " joined)";
        }
        // The add-participant panel's meeting details as the user reads them, one line.
        if (MeetingAddParticipantWidget* panel = w->AddParticipantPanel(); panel && panel->isVisible()) {
            line += "; add panel \"" + panel->Details()->toPlainText().replace('\n', " / ").toStdString() +
                    "\" cancel at " + MeetingAt(panel->CancelButton()) + " input at " + MeetingAt(panel->Input()) +
                    " chosen " + std::to_string(panel->Input()->GetItems().size()) + ChosenNames(panel) + " done " +
                    (panel->DoneButton()->isEnabled() ? "on" : "off") + " at " + MeetingAt(panel->DoneButton());
            // The drop-down list of matching contacts, a window of its own under the input.
            CInviteUserListView* list = panel->SuggestionList();
            if (list && list->isVisible() && list->model())
                for (int row = 0; row < list->model()->rowCount(); ++row) {
                    const QModelIndex index = list->model()->index(row, 0);
                    const auto contact = index.data().value<contactInfoPtr_t>();
                    const QRect rect = list->visualRect(index);
                    if (contact && list->viewport()->rect().contains(rect.center())) {
                        const QPoint at = list->viewport()->mapToGlobal(rect.center());
                        line += " suggestion " + contact->account + " at " + std::to_string(at.x()) + "," +
                                std::to_string(at.y());
                        // The name the row draws: its row widget's, none while the row is drawn blank.
                        const auto* drawn = dynamic_cast<const ChatListItemWidget*>(list->indexWidget(index));
                        line += " drawn \"" + (drawn ? drawn->DisplayName().toStdString() : std::string()) + "\"";
                    }
                }
        }
        // The caption box while it shows: its text as the user reads it, one line.
        if (QWidget* box = w->CaptionBox(); box && box->isVisible() && w->Captions())
            line += "; captions \"" +
                    w->Captions()->TextEdit()->toPlainText().replace('\n', " / ").toStdString() + "\" at " +
                    MeetingRect(box);
        // The mark that the meeting is being transcribed.
        if (w->TranscriptionMark() && w->TranscriptionMark()->isVisible()) line += "; transcription mark";
        // The bar's menu buttons, and the phone panels over the window: the keypad's display
        // (or its warning) and where its keys are, the dial-a-phone entry and its Call Now.
        if (w->MoreButton()->isVisible()) line += "; bar more at " + MeetingAt(w->MoreButton());
        if (w->VideoOptionsButton()->isVisible()) line += "; bar camera menu at " + MeetingAt(w->VideoOptionsButton());
        if (w->ScreenShareButton()->isVisible()) line += "; bar share at " + MeetingAt(w->ScreenShareButton());
        if (DialKeypadWidget* keypad = w->DialKeypadPanel(); keypad && keypad->isVisible()) {
            line += "; keypad \"" + keypad->KeysPressed()->text().toStdString() + "\"";
            if (keypad->ErrorLabel()->isVisible()) line += " warning \"" + keypad->ErrorLabel()->text().toStdString() + "\"";
            if (auto* close = keypad->findChild<QPushButton*>("btnClose")) line += " close keypad at " + MeetingAt(close);
            for (const char key : std::string("0123456789*#"))
                line += std::string(" key ") + key + " at " + MeetingAt(keypad->Key(QLatin1Char(key)));
        }
        if (MeetingJoinViaPhoneWidget* join = w->JoinViaPhonePanel(); join && join->isVisible()) {
            std::string details = join->Details()->text().toStdString();
            for (size_t at = details.find('\n'); at != std::string::npos; at = details.find('\n', at + 2))
                details.replace(at, 1, "\\n");
            line += "; join by phone \"" + details + "\"";
            if (join->DisconnectButton()->isVisible()) line += " disconnect at " + MeetingAt(join->DisconnectButton());
            if (join->JoinAudioButton()->isVisible()) line += " join audio at " + MeetingAt(join->JoinAudioButton());
            line += " done at " + MeetingAt(join->DoneButton());
        }
        if (DialPhoneWidget* dial = w->DialPhonePanel(); dial && dial->isVisible())
            line += "; dial phone entry at " + MeetingAt(dial->PhoneEntry()) + " call now " +
                    (dial->CallNowButton()->isEnabled() ? "on" : "off");
        return line;
    });
    // The chats pane's in-call chat, once it exists: whether it shows, the participants' count,
    // the input's placeholder and the senders and texts of its messages.
    LogEachNewLineForTest(owner, 250, [owner]() -> std::string {
        auto* chat = owner->findChild<InCallChat*>();
        if (!chat) return {};
        ChatMessageListModel* model = chat->GetMessageModel();
        std::string line = std::string("In-call chat: ") + (chat->isVisible() ? "shown" : "hidden") + " count " +
                           chat->ParticipantCount()->text().toStdString() + " input \"" +
                           chat->InputBar()->inputbox->placeholderText().toStdString() + "\" messages";
        for (int row = 0; row < model->rowCount(); ++row)
            if (const auto message = model->MessageAt(row)) {
                line += " [" + message->sender.account_name() + ": " + message->msgId;
                // What the row carries, as the test asks for it: a text, a picture's address, a
                // file's name and address.
                if (std::getenv("ZUMI_TEST_IN_CALL_CONTENT")) {
                    if (const auto* text = dynamic_cast<const ChatTextFields*>(message.get()))
                        line += " text \"" + text->body + "\"";
                    else if (const auto* image = dynamic_cast<const ImageMessageData*>(message.get()))
                        line += " image " + (image->url.empty() ? std::string("-") : image->url);
                    else if (const auto* file = dynamic_cast<const FileMessageData*>(message.get()))
                        line += " file " + file->fileName + " " + (file->url.empty() ? std::string("-") : file->url);
                    // An own picture or file that did not go: marked failed, and the reason its
                    // card shows.
                    if (message->deliveryState == kDeliveryFailed) line += " failed";
                    if (const auto* own = dynamic_cast<const FileMessageFromSelfData*>(message.get());
                        own && !own->uploadError.empty())
                        line += " card \"" + own->uploadError + "\"";
                }
                line += "]";
            }
        // Where the user types, and the options button that offers pictures and files.
        if (chat->isVisible()) {
            line += "; input at " + MeetingAt(chat->InputBar()->inputbox);
            // Keys reach it: its window is the active one and the input holds the focus.
            if (QApplication::focusWidget() == chat->InputBar()->inputbox && chat->window()->isActiveWindow())
                line += " focused";
            if (QPushButton* options = chat->InputBar()->btnOptions; options && options->isVisible())
                line += " options at " + MeetingAt(options);
        }
        // The chats list's row of the in-call chat: its status icon as drawn, green (live) or
        // grey (ended), whatever window lies over it.
        for (QWidget* top : QApplication::topLevelWidgets())
            for (RecentChatItemWidget* row : top->findChildren<RecentChatItemWidget*>())
                if (row->ChatId().type == ChatTypeInCall && row->StatusLabel()->isVisible()) {
                    const QImage icon = row->StatusLabel()->grab().toImage();
                    int green = 0, grey = 0;
                    for (int y = 0; y < icon.height(); ++y)
                        for (int x = 0; x < icon.width(); ++x) {
                            const QColor c = icon.pixelColor(x, y);
                            if (c.green() > c.red() + 40 && c.green() > c.blue() + 30) ++green;
                            if (std::abs(c.red() - 0x9A) < 20 && std::abs(c.green() - 0x9A) < 20 &&
                                std::abs(c.blue() - 0x9A) < 20)
                                ++grey;
                        }
                    line += std::string("; row icon ") + (green >= 10 ? "live" : grey >= 10 ? "ended" : "blank") +
                            " at " + MeetingRect(row->StatusLabel());
                }
        return line;
    });
}

// With ZUMI_TEST_MENUS: the main window's "Join Meeting" box over its cover, the id typed so far
// and where its entry and buttons are.
void WatchJoinMeetingBoxForTest(QObject* owner) {
    LogEachNewLineForTest(owner, 250, []() -> std::string {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (MeetingJoinWidget* box : top->findChildren<MeetingJoinWidget*>())
                if (box->isVisible())
                    return "Join Meeting box: id \"" + box->MeetingIdEntry()->text().toStdString() + "\" entry at " +
                           MeetingAt(box->MeetingIdEntry()) + " join at " + MeetingAt(box->JoinButton()) +
                           " cancel at " + MeetingAt(box->CancelButton());
        return "Join Meeting box: none";
    });
}
