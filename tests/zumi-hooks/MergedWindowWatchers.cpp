// The test build's watcher of the merged meeting windows, ZUMI_TEST_MERGED_WINDOWS=1: turns the
// meeting-window setting on (so that the participants' windows dock) and logs, at each change,
// every merged window with its index, screen rectangle, view mode, spotlight and whether it
// carries the call controls, and each participant's group with its screen rectangle, where
// its visible spotlight and pop-out or snap-in buttons are, and each of its camera feeds.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSizeGrip>
#include <QToolButton>
#include <cstdlib>
#include <gloox/jid.h>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/meeting/RemoteParticipantControls.h"
#include "VideoBarControls.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_cluster/floating_options.h"
#include "Windows/meeting/video_cluster/video_cluster_by_user_widget.h"
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"
#include "Windows/meeting/video_cluster/video_containter.h"
#include "Windows/meeting/video_cluster/video_tile_view.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
// Gives the widget's centre as "x,y" in global screen coordinates, the point where a simulated
// pointer can hit it. QRect::center() rounds down: a 100x30 widget whose corner is at 200,50 has
// its centre at 49,14 inside itself and yields "249,64". The widget must not be null; visibility
// is left to the caller to check.
std::string MergedAt(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

// The items of the menus open over a merged window: where each is, by its text.
std::string MergedOpenMenus(QWidget* window) {
    // Stays empty when no menu is open over the window, so the caller can append it
    // unconditionally.
    std::string out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(top);
        // A menu is a top-level widget of its own, so its window() would be itself; the link to
        // the merged window goes through its parent widget. A submenu parented to another menu
        // therefore isn't listed, since its parent's window is that menu.
        if (!menu || !menu->isVisible() || !menu->parentWidget() || menu->parentWidget()->window() != window) continue;
        out += " menu " + menu->objectName().toStdString();
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible()) continue;
            // actionGeometry() is relative to the menu, hence the mapping through the menu rather
            // than the merged window.
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
            out += " item \"" + action->text().toStdString() + "\"" + (action->isEnabled() ? "" : " off") + " at " +
                   std::to_string(at.x()) + "," + std::to_string(at.y());
        }
    }
    return out;
}

// Counts the merged windows' layout stores (each one rewrites the settings file) and logs each.
struct MergedLayoutStoreCounter {
    // The store function that was installed before; it does the real saving.
    std::function<void(const std::string&, const ClusterWindowLayout&)> inner;
    void operator()(const std::string& name, const ClusterWindowLayout& layout) const {
        // Static rather than a member because std::function copies its target: all copies share
        // one running number, across every window name.
        static int stores = 0;
        // Written straight to the log, not through the line watcher, so two identical stores in a
        // row still give two entries, told apart by their number. The ratio reads "none" for an
        // empty splitter list, as front() may not be called on one.
        zumiLog("Merged window layout stored: " + name + " #" + std::to_string(++stores) + " size " +
                    std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                    (layout.maximized ? " maximized" : "") + " ratio " +
                    (layout.splitterPos.empty() ? std::string("none") : std::to_string(layout.splitterPos.front())),
                2);
        // Passes the call on so that layouts are still saved while being counted. Calling an empty
        // std::function would throw, hence the test.
        if (inner) inner(name, layout);
    }
};

// Wraps the current layout-saving hook in the counter. It runs at each poll, so a hook that is
// installed or replaced later gets wrapped at the next one.
void CountMergedLayoutStores() {
    VideoClusterHooks hooks = VideoClusterHooks::Get();
    // With no hook there is nothing to count yet. The target() test recognises a hook that is
    // already the counter; without it each poll would add another layer and one store would be
    // logged many times.
    if (!hooks.saveLayout || hooks.saveLayout.target<MergedLayoutStoreCounter>()) return;
    // The old function is copied into the counter before the assignment replaces it. This changes
    // only the local copy of the hooks, which Set then installs.
    hooks.saveLayout = MergedLayoutStoreCounter{hooks.saveLayout};
    VideoClusterHooks::Set(std::move(hooks));
}

// Gives "x,y,width,height" with the corner in global coordinates: a 640x480 widget at 10,20 yields
// "10,20,640,480". For a top-level window this is the area inside the frame, without the title
// bar.
std::string MergedRect(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(w->width()) + "," +
           std::to_string(w->height());
}
}  // namespace

void WatchMergedWindowsForTest(QObject* owner) {
    // Only the variable's presence counts, so even a value of "0" turns the watcher on.
    if (!std::getenv("ZUMI_TEST_MERGED_WINDOWS")) return;
    // Read, changed and written back so that the other fields of the setting keep their values.
    MeetingWindowSetting setting = GetMeetingWindowSetting();
    setting.enabled = true;
    SetMeetingWindowSetting(setting);
    // The lambda captures nothing and looks everything up afresh at each poll, so it holds no
    // pointer to a window that may have closed. At 250 ms, dragging a splitter or window adds at
    // most about four lines a second, and a state that comes and goes between two polls is missed.
    LogEachNewLineForTest(owner, 250, []() -> std::string {
        CountMergedLayoutStores();
        const auto& windows = VideoClusterManager::Instance()->Windows();
        // An empty string would log nothing, so the closing of the last window needs a text of its
        // own.
        if (windows.empty()) return "Merged windows: none";
        std::string line = "Merged windows:";
        for (const auto& [key, w] : windows) {
            if (!w) continue;
            // isVisible() is false whenever an ancestor is hidden, while isHidden() tells only
            // whether the panel itself was hidden. "controls" can thus appear for a window that is
            // currently hidden.
            line += " [window " + key + (w->isVisible() ? " shown at " + MergedRect(w) : std::string(" hidden")) +
                    (w->PanelBottom()->isHidden() ? "" : " controls") + " mode " +
                    std::to_string(int(w->SplitView()->Mode())) + " spotlight \"" + w->SplitView()->SpotlightId() +
                    "\" tile view at " + MergedAt(w->TileRadio()) + " spotlight view at " + MergedAt(w->SpotlightRadio());
            if (!w->PanelBottom()->isHidden()) {
                line += " leave at " + MergedAt(w->BtnLeaveCall()) + " more at " + MergedAt(w->BtnMore()) +
                        " audio menu at " + MergedAt(w->BtnMoreAudioOptions()) + " video menu at " +
                        MergedAt(w->BtnMoreVideoOptions());
                // The share button is checked by itself, as it can be absent while the panel
                // shows; the four buttons above are given whenever the panel isn't hidden.
                if (w->BtnScreenShare()->isVisible()) line += " share at " + MergedAt(w->BtnScreenShare());
            }
            if (CQtResizeControls* frame = w->ResizeControls(); frame && frame->Grip() && frame->Grip()->isVisible())
                line += " grip at " + MergedAt(frame->Grip());
            if (w->isMaximized()) line += " maximized";
            if (w->BtnAutoPopout()->isVisible()) line += " auto popout at " + MergedAt(w->BtnAutoPopout());
            if (const QScreen* screen = w->screen()) line += " screen " + screen->name().toStdString();
            line += " ratio " + std::to_string(w->SplitView()->SplitRatio());
            line += MergedOpenMenus(w);
            for (const auto& [uid, group] : w->Groups()) {
                // The address can be missing; the group is then logged with an empty name instead
                // of dereferencing null.
                const auto jid = uid.jid();
                line += "; group " + (jid ? jid->username() : std::string()) +
                        (group->isVisible() ? " at " + MergedRect(group) : std::string(" hidden")) +
                        " feeds " + std::to_string(group->VideoFeeds().size()) + (group->IsSpotlit() ? " spotlit" : "");
                if (group->IsInteracting()) line += " controlled";
                if (FloatingOptions* options = group->Options(); options && options->isVisible()) {
                    if (options->BtnStartControl()->isVisible()) line += " control at " + MergedAt(options->BtnStartControl());
                    if (options->BtnExitControl()->isVisible())
                        line += " exit control at " + MergedAt(options->BtnExitControl());
                    if (options->BtnRemoteCameras()->isVisible())
                        line += " cameras at " + MergedAt(options->BtnRemoteCameras());
                }
                if (group->BtnChat()->isVisible()) line += " chat at " + MergedAt(group->BtnChat());
                if (group->UnreadBadge()->isVisible())
                    line += " unread " + group->UnreadBadge()->text().toStdString();
                if (group->ChatContainer()->isVisible()) {
                    line += " chat open";
                    // findChild searches all descendants and returns null when there is no input
                    // box, in which case only "chat open" is logged.
                    if (auto* input = group->ChatContainer()->findChild<ChatInputBox*>(); input && input->isVisible())
                        line += std::string(input->hasFocus() ? " focused" : "") + " chat input at " + MergedAt(input);
                }
                if (group->BtnPopout()->isVisible()) line += " popout at " + MergedAt(group->BtnPopout());
                if (group->BtnSnapIn()->isVisible()) line += " snapin at " + MergedAt(group->BtnSnapIn());
                // One point for the whole group: the centre of the first visible feed in the map's
                // order. The loop below gives each feed separately.
                for (const auto& [window, info] : group->VideoFeeds())
                    if (info.widget && info.widget->isVisible()) {
                        line += " video at " + MergedAt(info.widget);
                        break;
                    }
                // Each camera feed docked in the group: the feed number, its area's screen
                // rectangle, its window's title and the visible buttons of its bar there.
                for (const auto& [window, info] : group->VideoFeeds()) {
                    if (!info.widget || !info.widget->isVisible()) continue;
                    line += " feed " + info.id + " area " + MergedRect(info.widget);
                    // A feed window of another type keeps its number and area in the line but has
                    // no title or bar buttons to report.
                    auto* feed = dynamic_cast<CVideoFeedWindow*>(window);
                    if (!feed) continue;
                    line += " title \"" + feed->windowTitle().toStdString() + "\"";
                    const auto shown = [](QWidget* w) { return ShownInBar(w); };
                    if (shown(feed->SettingsButton())) line += " settings at " + MergedAt(feed->SettingsButton());
                    // The controls can be null, so they are tested before their button is asked
                    // for.
                    if (RemoteParticipantControls* controls = feed->ParticipantControls();
                        controls && shown(controls->RemoteCameraButton()))
                        line += " remote cameras at " + MergedAt(controls->RemoteCameraButton());
                    if (shown(feed->DockButton())) line += " dock at " + MergedAt(feed->DockButton());
                    if (shown(feed->UndockButton())) line += " undock at " + MergedAt(feed->UndockButton());
                }
                // The participant's shared screens in his group: the picture's screen rectangle.
                if (!group->AppShares().empty()) line += " shares " + std::to_string(group->AppShares().size());
                for (const auto& [share, info] : group->AppShares())
                    if (info.widget && info.widget->isVisible()) {
                        line += " share " + info.id + " at " + MergedRect(info.widget);
                        auto* container = qobject_cast<AppshareVideoContainer*>(info.widget);
                        // The content can differ in size from the container around it, so its
                        // rectangle is logged separately; a widget of another type gives only the
                        // share's own.
                        if (container && container->Content() && container->Content()->isVisible())
                            line += " picture " + MergedRect(container->Content());
                    }
                // The tile's button bar shows while the pointer is over the group.
                if (auto* overlay = group->findChild<VideoTileOverlay*>();
                    overlay && overlay->isVisible() && overlay->btnContainer->isVisible())
                    for (const auto& [name, button] : {std::pair{" tile spotlight", overlay->btnSpotlight},
                                                       std::pair{" tile popout", overlay->btnPopout},
                                                       std::pair{" tile snapin", overlay->btnSnapIn}})
                        if (button->isVisible()) line += std::string(name) + " at " + MergedAt(button);
            }
            line += "]";
        }
        return line;
    });
}
