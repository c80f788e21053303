// The test build's watcher of placing calls, ZUMI_TEST_CALL_WINDOWS=<account>[,<account>...]:
// opens the chat with the first contact once the address book holds it, and the chat with
// each next one once the dialing window lists the one before, so a test can place several
// calls; then logs which chat is open, where its video-call button is, and the dialing
// window's rows with where their cancel controls and the window's buttons are, each time they
// change. Screen positions: the dialing window is a top-level of its own.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QTabBar>
#include <QTableWidget>
#include <QMenu>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Debug/zumiLog.h"
#include "MediaService/zumiCameraSelectionService.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/DialingWindow/DialingWindow.h"
#include "Windows/address_book/CAddressBookViewGUI.h"
#include "Windows/meeting/CallBars.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/avsetup/AVSetupVideoWidget.h"
#include "Windows/avsetup/AVSetupWaveFormWidget.h"
#include "Windows/settings/audio_settings_widget.h"
#include "Windows/settings/statistics_window.h"
#include "Windows/settings/video_settings_widget.h"
#include "Windows/meeting/LevelIndicators.h"
#include "Windows/meeting/RemoteParticipantControls.h"
#include "VideoBarControls.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/VideoTitleWidget.h"
#include "Windows/main/GDPRDialog.h"
#include "Windows/main/QuickStartupGuide.h"
#include "Windows/call_survey/CallSurveyWindow.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowProfile.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "Windows/meeting/PTZControlWidget.h"
#include "Windows/meeting/VideoPTZPanel.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
std::string CallWindowsAt(QWidget* w, QPoint local) {
    const QPoint at = w->mapToGlobal(local);
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

}  // namespace

void WatchCallWindowsForTest(ChatMain* page) {
    const char* accounts = std::getenv("ZUMI_TEST_CALL_WINDOWS");
    if (!accounts) return;
    std::vector<std::string> contacts;
    std::stringstream list(accounts);
    for (std::string one; std::getline(list, one, ',');)
        if (!one.empty()) contacts.push_back(one);
    if (contacts.empty()) return;
    auto opened = std::make_shared<size_t>(0);
    LogEachNewLineForTest(page, 250, [page, contacts, opened]() -> std::string {
        if (*opened < contacts.size()) {
            bool due = false;
            if (*opened == 0) {
                auto model = CAddressBookModel::Instance();
                due = page->isVisible() && model && model->IsContact(contacts[0], CurrentXmppDomain(), false);
            } else if (DialingWindow* dialing = GetDialingWindow()) {
                due = dialing->Model()->Entries().count(contacts[*opened - 1]) > 0;
            }
            if (due) {
                StartChatWithContact(contacts[*opened], page);
                ++*opened;
            }
            if (*opened == 0) return {};
        }
        std::string line = "Call windows: chat " + contacts[*opened - 1];
        auto* chat = dynamic_cast<SingleChat*>(page->p_GetActiveChatWidget());
        QPushButton* call = chat ? chat->CallButton() : nullptr;
        if (call && call->isVisible() && call->isEnabled())
            line += " call button at " + CallWindowsAt(call, call->rect().center());
        // The header's chat options button: its rectangle and tool tip.
        if (QWidget* options = chat ? chat->findChild<QPushButton*>("btnShowInfo") : nullptr; options && options->isVisible()) {
            const QPoint at = options->mapToGlobal(QPoint(0, 0));
            line += " options at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                    std::to_string(options->width()) + "," + std::to_string(options->height()) + " tip \"" +
                    options->toolTip().toStdString() + "\"";
        }
        // The sidebar's profile badge, whose menu opens the own video.
        if (auto* main = qobject_cast<ZumiMainWindow*>(page->window()); main && main->Profile() && main->Profile()->isVisible())
            line += " profile at " + CallWindowsAt(main->Profile(), main->Profile()->rect().center());
        DialingWindow* dialing = GetDialingWindow();
        if (!dialing || !dialing->isVisible()) return line + "; dialing none";
        line += "; dialing \"" + dialing->windowTitle().toStdString() + "\"";
        QTableView* table = dialing->Table();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex name = table->model()->index(row, 0);
            const QModelIndex cancel = table->model()->index(row, 2);
            line += "; row " + name.data(DialingTableModel::kAccountRole).toString().toStdString() + " \"" +
                    name.data().toString().toStdString() + "\" \"" +
                    table->model()->index(row, 1).data().toString().toStdString() + "\" cancel cell at " +
                    CallWindowsAt(table->viewport(), table->visualRect(cancel).center());
            if (auto* live = qobject_cast<DialingItemCancelBtn*>(table->indexWidget(cancel)))
                line += " live " + live->Account() + " at " + CallWindowsAt(live->Button(), live->Button()->rect().center());
        }
        if (dialing->CloseButton()->isVisible())
            line += "; close at " + CallWindowsAt(dialing->CloseButton(), dialing->CloseButton()->rect().center());
        if (dialing->CancelCallsButton()->isVisible())
            line += "; cancel calls at " + CallWindowsAt(dialing->CancelCallsButton(), dialing->CancelCallsButton()->rect().center());
        return line;
    });
}

// ZUMI_TEST_VIDEO_WINDOWS=<x>,<y>: each visible call window (remote or local, its user, its
// feed) with the screen rectangles of its picture and of the window ("frame") and where its accept, decline and end-call
// buttons and its pin are when they show, the own window's microphone and camera mute boxes,
// the participant's volume slider with its handle, "camera off" while the picture shows the
// camera-off look, "mic off mark" while the participant's microphone-off mark shows, its title, its sound
// meter's highest bar, its traffic level once drawn, and each status line shown over the
// picture; "none" without any. Two programs on one desktop without a window manager would stack
// their windows at the same place: each call window is moved once to a row of this program's
// own starting at (x, y), remote windows first.
// ZUMI_TEST_REMOTE_FRAMES: what the participant sees move in each remote call window, counted
// on its picture from the first time the watcher meets it: twice a second "Remote video frames:"
// with the frames presented and the steady-clock time of the newest, and, as it ends, each
// stretch over 250 ms without a new frame ("Remote video stood still: <account> feed <n> for
// <ms> ms until <ms> ms"). The steady clock is the machine's, so the test compares the times
// with its own.
namespace {
constexpr const char* kRemoteFramesProperty = "zumiTestRemoteFrames";
constexpr const char* kRemoteNewestProperty = "zumiTestRemoteNewestMs";

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CountRemoteFrames(CVideoFeedWindow* window, VideoRenderWidget* canvas) {
    if (canvas->property(kRemoteFramesProperty).isValid()) return;
    canvas->setProperty(kRemoteFramesProperty, 0LL);
    canvas->setProperty(kRemoteNewestProperty, SteadyMs());
    const std::string name = window->User().account_name() + " feed " + std::to_string(window->GetFeedId());
    QObject::connect(canvas, &VideoRenderWidget::FramePresented, canvas, [canvas, name] {
        const long long now = SteadyMs();
        const long long frames = canvas->property(kRemoteFramesProperty).toLongLong();
        const long long still = now - canvas->property(kRemoteNewestProperty).toLongLong();
        if (frames > 0 && still > 250)
            zumiLog("Remote video stood still: " + name + " for " + std::to_string(still) + " ms until " +
                        std::to_string(now) + " ms",
                    2);
        canvas->setProperty(kRemoteFramesProperty, frames + 1);
        canvas->setProperty(kRemoteNewestProperty, now);
    });
}

void WatchRemoteFramesForTest(QObject* owner) {
    static bool watching = false;
    if (watching || !std::getenv("ZUMI_TEST_REMOTE_FRAMES")) return;
    watching = true;
    LogEachNewLineForTest(owner, 500, []() -> std::string {
        std::string line = "Remote video frames:";
        int counted = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<CVideoFeedWindow*>(top);
            if (!window || !window->isVisible() || window->IsLocal() || !window->Canvas()) continue;
            VideoRenderWidget* canvas = window->Canvas();
            CountRemoteFrames(window, canvas);
            ++counted;
            line += " " + window->User().account_name() + " feed " + std::to_string(window->GetFeedId()) + " presented " +
                    std::to_string(canvas->property(kRemoteFramesProperty).toLongLong()) + " newest " +
                    std::to_string(canvas->property(kRemoteNewestProperty).toLongLong()) + " ms;";
        }
        return counted ? line + " at " + std::to_string(SteadyMs()) + " ms" : std::string();
    });
}
}  // namespace

void WatchVideoWindowsForTest(QObject* owner) {
    WatchRemoteFramesForTest(owner);
    const char* origin = std::getenv("ZUMI_TEST_VIDEO_WINDOWS");
    if (!origin) return;
    int ox = 0, oy = 0;
    std::sscanf(origin, "%d,%d", &ox, &oy);
    auto placed = std::make_shared<std::set<QWidget*>>();
    // Remote windows after the first go right of the own window, then below, so that a test's
    // click on one participant's window never lands on another's lying over it.
    auto remotesPlaced = std::make_shared<int>(0);
    LogEachNewLineForTest(owner, 250, [ox, oy, placed, remotesPlaced]() -> std::string {
        std::string line = "Video windows:";
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<CVideoFeedWindow*>(top);
            if (!window || !window->isVisible()) continue;
            ++shown;
            if (placed->insert(window).second) {
                static constexpr int kRemoteSlots[][2] = {{0, 0}, {680, 0}, {0, 300}, {680, 300}};
                if (window->IsLocal()) {
                    window->move(ox + 340, oy);
                } else {
                    const auto& slot = kRemoteSlots[(*remotesPlaced)++ % 4];
                    window->move(ox + slot[0], oy + slot[1]);
                }
            }
            line += std::string(window->IsLocal() ? " local " : " remote ") + window->User().account_name() + " feed " +
                    std::to_string(window->GetFeedId());
            if (auto* canvas = window->findChild<QWidget*>("videoCanvas")) {
                const QPoint at = canvas->mapToGlobal(QPoint(0, 0));
                line += " picture " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                        std::to_string(canvas->width()) + "," + std::to_string(canvas->height());
            }
            // The window's own rectangle, whose edges a test drags to resize it.
            const QRect frame = window->frameGeometry();
            line += " frame " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + "," +
                    std::to_string(frame.width()) + "," + std::to_string(frame.height());
            // The bars over the video while they show (they come with the mouse and go 3 s after it
            // stopped), and pinned while a menu of theirs is open.
            for (const auto& [name, bar] : {std::pair{" top bar", window->TopBar()}, std::pair{" bottom bar", window->BottomBar()}})
                if (bar && bar->isVisible()) line += std::string(name) + (bar->IsPinned() ? " pinned" : " shown");
            if (auto* bar = window->findChild<VideoCallAcceptDeclineWidget*>(); bar && bar->isVisible()) {
                line += " accept at " + CallWindowsAt(bar->AcceptButton(), bar->AcceptButton()->rect().center());
                line += " decline at " + CallWindowsAt(bar->DeclineButton(), bar->DeclineButton()->rect().center());
            }
            if (QPushButton* settings = window->SettingsButton(); ShownInBar(settings))
                line += " settings at " + CallWindowsAt(settings, settings->rect().center());
            // A remote participant's microphone-off mark over its picture.
            if (!window->IsLocal())
                if (auto* mark = window->findChild<QLabel*>("labMicMuted"); mark && mark->isVisibleTo(window))
                    line += " mic off";
            // The own camera's trouble over its picture, and its "Restart camera" link.
            if (QWidget* status = window->CameraStatusPanel(); status && status->isVisible()) {
                // One log line: the text's line breaks as blanks.
                line += " camera status \"" +
                        window->CameraStatusLabel()->text().replace('\n', ' ').toStdString() + "\"";
                if (QPushButton* restart = window->RestartCameraButton(); restart && restart->isVisible())
                    line += " restart camera at " + CallWindowsAt(restart, restart->rect().center());
            }
            // The recording and transcription marks over the picture. With
            // ZUMI_TEST_VIDEO_WINDOWS_GRAB=<prefix>, the window's picture is saved as
            // "<prefix>-<account>-recording-on.png" (or "-off") each time its recording mark comes or goes.
            const bool recordingMark = window->RecordingMark() && window->RecordingMark()->isVisible();
            if (recordingMark) line += " recording mark";
            if (window->TranscriberMark() && window->TranscriberMark()->isVisible()) line += " transcription mark";
            if (const char* grab = std::getenv("ZUMI_TEST_VIDEO_WINDOWS_GRAB")) {
                static std::map<QWidget*, bool> marked;
                if (auto [at, added] = marked.try_emplace(window, false); added ? recordingMark : at->second != recordingMark) {
                    at->second = recordingMark;
                    window->grab().save(QString::fromStdString(std::string(grab) + "-" + window->User().account_name() +
                                                               (recordingMark ? "-recording-on.png" : "-recording-off.png")),
                                        "PNG");
                }
            }
            if (QPushButton* more = window->MoreButton(); ShownInBar(more))
                line += " more at " + CallWindowsAt(more, more->rect().center());
            if (QPushButton* snapshot = window->SnapshotButton(); ShownInBar(snapshot))
                line += " snapshot at " + CallWindowsAt(snapshot, snapshot->rect().center());
            if (QPushButton* dock = window->DockButton(); ShownInBar(dock))
                line += " dock at " + CallWindowsAt(dock, dock->rect().center());
            if (QPushButton* undock = window->UndockButton(); ShownInBar(undock))
                line += " undock at " + CallWindowsAt(undock, undock->rect().center());
            if (QPushButton* close = window->CloseButton(); ShownInBar(close))
                line += " close window at " + CallWindowsAt(close, close->rect().center());
            if (QPushButton* tile = window->TileButton(); ShownInBar(tile))
                line += " tile at " + CallWindowsAt(tile, tile->rect().center());
            if (auto* end = window->findChild<QPushButton*>("btnEndCall"); ShownInBar(end))
                line += " end call at " + CallWindowsAt(end, end->rect().center());
            if (QCheckBox* pin = window->PinCheckBox(); ShownInBar(pin))
                line += " pin at " + CallWindowsAt(pin, pin->rect().center());
            // The own window's mute boxes, checked or not.
            for (const auto& [name, box] : {std::pair{" mic", window->MicMuteBox()}, std::pair{" cam", window->CameraMuteBox()}})
                if (ShownInBar(box))
                    line += std::string(name) + (box->isChecked() ? " checked" : " unchecked") + " at " +
                            CallWindowsAt(box, box->rect().center());
            // The participant's volume slider: its value, and where its handle is now and would
            // be at the slider's lowest and highest values (a drag moves it between them).
            if (RemoteParticipantControls* controls = window->ParticipantControls())
                if (QSlider* slider = controls->VolumeSlider(); ShownInBar(slider)) {
                    QStyleOptionSlider option;
                    option.initFrom(slider);
                    option.orientation = slider->orientation();
                    option.minimum = slider->minimum();
                    option.maximum = slider->maximum();
                    const auto handleAt = [&](int value) {
                        option.sliderPosition = option.sliderValue = value;
                        return slider->style()
                            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
                            .center();
                    };
                    line += " volume " + std::to_string(slider->value()) + " handle at " +
                            CallWindowsAt(slider, handleAt(slider->value())) + " lowest at " +
                            CallWindowsAt(slider, handleAt(slider->minimum())) + " highest at " +
                            CallWindowsAt(slider, handleAt(slider->maximum()));
                }
            // The button of the extra cameras the participant offers us, whose menu switches them.
            if (RemoteParticipantControls* controls = window->ParticipantControls())
                if (QPushButton* cameras = controls->RemoteCameraButton(); ShownInBar(cameras))
                    line += " remote cameras at " + CallWindowsAt(cameras, cameras->rect().center());
            // Whether its camera can be steered, and the pad's buttons while the pad shows.
            if (window->PTZCameraConnected()) line += " ptz camera";
            if (VideoPTZPanel* ptz = window->PTZPanel(); ptz && ptz->Panel() && ptz->Panel()->isVisible() && ptz->Control())
                for (const auto& [name, object] : {std::pair{"left", "btnLeft"}, std::pair{"right", "btnRight"},
                                                   std::pair{"home", "btnHome"}})
                    if (QPushButton* b = ptz->Control()->Button(object); b && b->isVisible())
                        line += std::string(" ptz ") + name + " at " + CallWindowsAt(b, b->rect().center());
            if (window->Canvas() && window->Canvas()->IsPlaceholderShown()) line += " camera off";
            // The participant's microphone-off mark.
            if (QLabel* mark = window->MicMutedMark(); mark && mark->isVisible()) line += " mic off mark";
            // What the canvas last painted and whether producers may draw into it: a picture
            // that stays dark tells a frame never painted from one never sent.
            if (VideoRenderWidget* canvas = window->Canvas()) {
                const QSize video = canvas->VideoSize();
                line += " video " + std::to_string(video.width()) + "x" + std::to_string(video.height()) +
                        (canvas->IsVisible() ? " drawable" : " undrawable");
            }
            // The sound meter: its highest bar now, 0 to 1.
            if (AudioVolumeIndicatorWidget* meter = window->VolumeIndicator(); meter && !meter->Levels().empty()) {
                char text[32];
                std::snprintf(text, sizeof text, " meter %.3f",
                              double(*std::max_element(meter->Levels().begin(), meter->Levels().end())));
                line += text;
            }
            if (NetworkTrafficIndicatorWidget* traffic = window->TrafficIndicator(); traffic && traffic->Level() >= 0)
                line += " traffic " + std::to_string(traffic->Level());
            // The name the window's title bar shows.
            if (VideoTitleWidget* title = window->Title()) line += " title \"" + title->FullText().toStdString() + "\"";
            // The status lines over the picture ("No camera", "Lost video feed", ...).
            // One log line: a status's line breaks as blanks.
            for (std::string status : window->StatusLines())
                if (!status.empty()) {
                    std::replace(status.begin(), status.end(), '\n', ' ');
                    line += " status \"" + status + "\"";
                }
            line += ";";
        }
        return shown ? line : line + " none";
    });
}

// ZUMI_TEST_MENUS: each open menu, its entries with their screen rectangles ("x,y,w,h"), the
// highlighted one marked; "Menus: none" without any; the checked entries ("Menu checks:").
// And whether the audio/video set-up wizard shows: "Set-up wizard: shown" or "none".
void WatchMenusForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_MENUS")) return;
    WatchJoinMeetingBoxForTest(owner);
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        std::string line = "Menus:";
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(top);
            if (!menu || !menu->isVisible()) continue;
            ++shown;
            line += " menu";
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || !action->isVisible() || action->text().isEmpty()) continue;
                const QRect r = menu->actionGeometry(action);
                const QPoint at = menu->mapToGlobal(r.topLeft());
                line += " \"" + action->text().toStdString() + "\" at " + std::to_string(at.x()) + "," +
                        std::to_string(at.y()) + "," + std::to_string(r.width()) + "," + std::to_string(r.height());
                if (menu->activeAction() == action) line += " highlighted";
                line += ";";
            }
        }
        return shown ? line : line + " none";
    });
    // Which of the visible menus' entries are checked: "Menu checks:" then each "text";.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        std::string line = "Menu checks:";
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(top);
            if (!menu || !menu->isVisible()) continue;
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->isVisible() && action->isChecked() && !action->text().isEmpty())
                    line += " \"" + action->text().toStdString() + "\";";
        }
        return line;
    });
    // Which of the visible menus' entries are greyed out: "Menu states:" then "text" on or off.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        std::string line = "Menu states:";
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(top);
            if (!menu || !menu->isVisible()) continue;
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->isVisible() && !action->text().isEmpty())
                    line += " \"" + action->text().toStdString() + (action->isEnabled() ? "\" on;" : "\" off;");
        }
        return line;
    });
    // The confirmation boxes that show: their texts and where their buttons are.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        std::string line = "Boxes:";
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // The program's own boxes and the flag-word message boxes alike.
            QWidget* box = qobject_cast<QtMessageBox*>(top);
            if (!box) box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            ++shown;
            line += " box";
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty()) {
                    // One log line per state: line ends in a text are written as "\n".
                    std::string text = label->text().toStdString();
                    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
                        text.replace(at, 1, "\\n");
                    line += " text \"" + text + "\"";
                }
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->isVisible() && !button->text().isEmpty())
                    line += " button \"" + button->text().toStdString() + "\" at " +
                            CallWindowsAt(button, button->rect().center());
            line += ";";
        }
        return shown ? line : line + " none";
    });
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->inherits("CAVWizardWindow")) return "Set-up wizard: shown";
        return "Set-up wizard: none";
    });
    // The background chooser: its tiles' screen rectangles (the selected one marked), its
    // buttons' centres and the stored choice; "Background chooser: none" while hidden.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || top->objectName() != "VirtualBackgroundSettingsWidget") continue;
            std::string line = "Background chooser: shown";
            auto centre = [](QWidget* w) {
                const QPoint c = w->mapToGlobal(w->rect().center());
                return std::to_string(c.x()) + "," + std::to_string(c.y());
            };
            if (auto* list = top->findChild<QAbstractItemView*>("listBackground"); list && list->model()) {
                for (int row = 0; row < list->model()->rowCount(); ++row) {
                    const QModelIndex index = list->model()->index(row, 0);
                    const QRect r = list->visualRect(index);
                    const QPoint at = list->viewport()->mapToGlobal(r.topLeft());
                    line += " tile " + std::to_string(row) + " at " + std::to_string(at.x()) + "," +
                            std::to_string(at.y()) + "," + std::to_string(r.width()) + "," + std::to_string(r.height());
                    if (list->selectionModel() && list->selectionModel()->isSelected(index)) line += " selected";
                    line += ";";
                }
            }
            if (auto* preview = top->findChild<QWidget*>("videoWidget")) {
                const QPoint at = preview->mapToGlobal(QPoint(0, 0));
                line += " preview at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                        std::to_string(preview->width()) + "," + std::to_string(preview->height()) + ";";
            }
            if (auto* apply = top->findChild<QPushButton*>("btnApply")) line += " apply at " + centre(apply) + ";";
            if (auto* cancel = top->findChild<QPushButton*>("btnCancel")) line += " cancel at " + centre(cancel) + ";";
            return line;
        }
        return "Background chooser: none";
    });
    // The Settings page's camera preview (screen rectangle, the frame size it drew last, its
    // status line) and microphone level graph (rectangle, whether a bar stands).
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        ZumiMainWindow* window = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* main = qobject_cast<ZumiMainWindow*>(top); main && main->isVisible()) window = main;
        QWidget* page = window ? window->SettingsPage() : nullptr;
        if (!page || !page->isVisible()) return "Settings page: none";
        const auto rect = [](QWidget* w) {
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(w->width()) + "," +
                   std::to_string(w->height());
        };
        std::string line = "Settings page:";
        // Where each tab is: the camera is on the Video tab, the microphone on the Audio tab.
        if (auto* tabs = page->findChild<QTabWidget*>("tabWidget")) {
            for (int i = 0; i < tabs->count(); ++i)
                line += " tab" + std::to_string(i) + " at " +
                        CallWindowsAt(tabs->tabBar(), tabs->tabBar()->tabRect(i).center()) + ";";
            line += " current tab " + std::to_string(tabs->currentIndex()) + ";";
        }
        if (auto* video = page->findChild<VideoSettingsWidget*>())
            line += " preview window " + std::to_string(video->PreviewWindowId()) + ";";
        if (auto* video = page->findChild<VideoSettingsWidget*>(); video && video->isVisible()) {
            const QSize frame = video->Preview()->LastFrameSize();
            line += " preview at " + rect(video->Preview()) + " frame " + std::to_string(frame.width()) + "x" +
                    std::to_string(frame.height()) + (video->Preview()->blanked ? " blanked" : "") + " cameras " +
                    std::to_string(video->CameraList()->count());
            if (video->StatusLine()->isVisible()) line += " status \"" + video->StatusLine()->text().toStdString() + "\"";
        }
        if (auto* graph = page->findChild<AVSetupWaveFormWidget*>(); graph && graph->isVisible()) {
            const auto& bars = graph->Bars();
            line += "; level graph at " + rect(graph) +
                    (*std::max_element(bars.begin(), bars.end()) > 0 ? " moving" : " flat");
        }
        if (auto* audio = page->findChild<AudioSettingsWidget*>(); audio && audio->isVisible())
            line += "; microphones " + std::to_string(audio->MicrophoneList()->count()) + " \"" +
                    audio->MicrophoneList()->currentText().toStdString() + "\"";
        return line;
    });
    // The camera selection service's audio and video settings window: its window id, -1 while
    // none is open.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        auto selection = ZumiCameraSelectionService::Instance();
        return "AV settings window: " + (selection ? std::to_string(selection->SettingsWindow()) : std::string("none"));
    });
    // The statistics window: where it is, its rows (and where the first is), the user whose
    // history the graphs show, the advanced switch, and where the delay graph is.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        StatisticsWindow* stats = StatisticsWindow::Current();
        if (!stats || !stats->isVisible()) return "Statistics window: none";
        const QRect g = stats->frameGeometry();
        std::string line = "Statistics window: at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + "," +
                           std::to_string(g.width()) + "," + std::to_string(g.height()) + "; rows " +
                           std::to_string(stats->tableUsers->rowCount()) + ";";
        // Each row's first cell (the first eight rows): where it is and the user it names.
        for (int row = 0; row < std::min(stats->tableUsers->rowCount(), 8); ++row)
            if (QTableWidgetItem* first = stats->tableUsers->item(row, 0)) {
                const QRect r = stats->tableUsers->visualItemRect(first);
                line += " row" + std::to_string(row) + " at " + CallWindowsAt(stats->tableUsers->viewport(), r.center()) +
                        " \"" + first->text().toStdString() + "\";";
            }
        line += " selected " + std::to_string(stats->SelectedUser()) + ";";
        // The user of the first selected row, by the name its row shows.
        const QModelIndexList chosen = stats->tableUsers->selectionModel()->selectedRows();
        if (!chosen.isEmpty())
            if (QTableWidgetItem* item = stats->tableUsers->item(chosen.front().row(), 0))
                line += " chosen \"" + item->text().toStdString() + "\";";
        line += std::string(" advanced ") + (stats->Advanced() ? "1" : "0") + ";";
        // The details' WebRTC tab: where its tab is, and how many statistics objects it shows.
        QTabBar* details = stats->tabDetails->tabBar();
        line += " webrtcTab at " + CallWindowsAt(details, details->tabRect(1).center()) + ";";
        const QString reports = stats->txtUserWebrtcNetwork->toPlainText();
        line += " webrtc " + std::to_string(stats->tabDetails->currentIndex() == 1 ? reports.count("\"type\"") : -1) + ";";
        // The packets lost its WebRTC tab's reports count, added up over the reports that show.
        if (stats->tabDetails->currentIndex() == 1) {
            long long lost = 0;
            int counted = 0;
            static const QRegularExpression kLost(QStringLiteral("\"packetsLost\"\\s*:\\s*(\\d+)"));
            for (auto it = kLost.globalMatch(reports); it.hasNext(); ++counted) lost += it.next().captured(1).toLongLong();
            line += " packets lost " + std::to_string(lost) + " in " + std::to_string(counted) + " reports;";
            // And those that came too late to be played, counted apart.
            long long late = 0;
            static const QRegularExpression kLate(QStringLiteral("\"packetsDiscarded\"\\s*:\\s*(\\d+)"));
            for (auto it = kLate.globalMatch(reports); it.hasNext();) late += it.next().captured(1).toLongLong();
            line += " packets discarded " + std::to_string(late) + ";";
            // The transport of the candidate pair the reports name (the remote candidate's id
            // ends in it).
            static const QRegularExpression kPair(QStringLiteral("\"remoteCandidateId\"\\s*:\\s*\"[^\"]*_(udp|tcp)\""),
                                                  QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch pair = kPair.match(reports);
            if (pair.hasMatch()) line += " pair over " + pair.captured(1).toLower().toStdString() + ";";
        }
        QWidget* delay = stats->delayHistoryGraphWidget;
        const QPoint at = delay->mapToGlobal(QPoint(0, 0));
        line += " delay graph " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(delay->width()) +
                "," + std::to_string(delay->height()) + ";";
        return line;
    });
    // The main window's page and where its sidebar's entries are.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<ZumiMainWindow*>(top);
            if (!window || !window->isVisible()) continue;
            std::string line = "Main window: page";
            for (const auto& [name, page] : {std::pair{" chats", window->ChatsPage()}, std::pair{" contacts", window->ContactsPage()},
                                             std::pair{" settings", window->SettingsPage()}})
                if (page && page->isVisible()) line += name;
            for (const auto& [name, type] : {std::pair{" chats", SidebarItemType::Chats}, std::pair{" contacts", SidebarItemType::Contacts},
                                             std::pair{" settings", SidebarItemType::Settings},
                                             std::pair{" more", SidebarItemType::MoreOptions}})
                // The entry's icon, at its left: the entry is wider than the folded sidebar.
                if (QWidget* entry = window->SidebarItemWidget(type); entry && entry->isVisible())
                    line += std::string(name) + " at " +
                            CallWindowsAt(entry, QPoint(std::min(entry->width() / 2, 28), entry->height() / 2));
            // The conversation the Chats page shows.
            if (auto* chats = qobject_cast<ChatMain*>(window->ChatsPage()); chats && chats->isVisible())
                if (ChatWidget* open = chats->p_GetActiveChatWidget())
                    line += "; open chat " + open->GetChatId().uid.account_name();
            return line;
        }
        return std::string("Main window: none");
    });
}

// ZUMI_TEST_WINDOWS: the visible top-level windows (title and screen rectangle), the variables
// window's value column against its list's width.
void WatchTopWindowsForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_WINDOWS")) return;
    LogEachNewLineForTest(owner, 200, []() -> std::string {
        std::string line = "Top windows:";
        const auto rect = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
                   std::to_string(r.height());
        };
        std::string vars;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || qobject_cast<QMenu*>(top) || top->windowType() == Qt::ToolTip) continue;
            line += " \"" + top->windowTitle().toStdString() + "\" at " + rect(top->frameGeometry()) + ";";
            if (auto* gdpr = qobject_cast<GDPRDialog*>(top)) {
                for (QPushButton* b : {gdpr->AgreeButton(), gdpr->CancelButton()}) {
                    const QPoint c = b->mapToGlobal(b->rect().center());
                    line += " button \"" + b->text().toStdString() + "\" " + (b->isEnabled() ? "on" : "off") +
                            " at " + std::to_string(c.x()) + "," + std::to_string(c.y()) + ";";
                }
                const QPoint t = gdpr->Text()->mapToGlobal(gdpr->Text()->rect().center());
                line += " text at " + std::to_string(t.x()) + "," + std::to_string(t.y()) +
                        (gdpr->Blinking() ? " blinking;" : " still;");
            }
            if (auto* survey = qobject_cast<CallSurveyWindow*>(top)) {
                const auto at = [](QWidget* w) {
                    const QPoint c = w->mapToGlobal(w->rect().center());
                    return std::to_string(c.x()) + "," + std::to_string(c.y());
                };
                for (CallSurveyStar* star : survey->findChildren<CallSurveyStar*>())
                    line += " survey " + star->objectName().toStdString() + " at " + at(star) + ";";
                line += " survey feedback at " + at(survey->editFeedback) + ";";
                // The box's indicator: only it and the text take a click, not the row's far end.
                const QPoint box = survey->chkSendLog->mapToGlobal(QPoint(8, survey->chkSendLog->height() / 2));
                line += std::string(" survey log ") + (survey->chkSendLog->isChecked() ? "ticked" : "unticked") +
                        " at " + std::to_string(box.x()) + "," + std::to_string(box.y()) + ";";
                if (survey->btnSendFeedback->isVisible())
                    line += std::string(" survey send ") + (survey->btnSendFeedback->isEnabled() ? "on" : "off") +
                            " at " + at(survey->btnSendFeedback) + ";";
                if (survey->labThankFeedback->isVisible()) line += " survey thanks;";
            }
            if (auto* guide = qobject_cast<QuickStartupGuide*>(top)) {
                line += " guide page " + std::to_string(guide->tabWidget->currentIndex()) + ";";
                for (QPushButton* b : {guide->btnBack, guide->btnNext, guide->btnDone, guide->btnClose}) {
                    if (!b->isVisible()) continue;
                    const QPoint c = b->mapToGlobal(b->rect().center());
                    line += " guide button " + b->objectName().toStdString() + " at " + std::to_string(c.x()) + "," +
                            std::to_string(c.y()) + ";";
                }
            }
            if (top->windowTitle() != "Zumi Variables") continue;
            std::string rows;
            for (QTableWidget* list : top->findChildren<QTableWidget*>()) {
                // Each row's text, the objects' with where the row is on the screen.
                for (int r = 0; r < list->rowCount(); ++r) {
                    const auto cell = [&](int c) {
                        auto* item = list->item(r, c);
                        return item ? item->text().toStdString() : std::string();
                    };
                    if (list->columnCount() == 2 && list->item(r, 0))
                        rows += " vars object " + cell(0) + "/" + cell(1) + " at " +
                                CallWindowsAt(list->viewport(), list->visualItemRect(list->item(r, 1)).center()) + ";";
                    else if (list->columnCount() == 3)
                        rows += " vars variable " + cell(0) + "=" + cell(2) + ";";
                }
                if (list->columnCount() != 3) continue;
                const int from = list->horizontalHeader()->sectionViewportPosition(2);
                vars = " value column " + std::to_string(from) + " to " +
                       std::to_string(from + list->horizontalHeader()->sectionSize(2)) + " of " +
                       std::to_string(list->viewport()->width());
            }
            vars += rows;
        }
        return line + (vars.empty() ? "" : " vars" + vars);
    });
}
