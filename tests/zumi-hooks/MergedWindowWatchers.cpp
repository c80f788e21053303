// The test build's watcher of the merged meeting windows, ZUMI_TEST_MERGED_WINDOWS=1: turns the
// meeting-window setting on (so that the participants' windows dock) and logs, at each change,
// every merged window with its index, screen rectangle, view mode, spotlight and whether it
// carries the call controls, and each participant's group with its screen rectangle and where
// its visible spotlight and pop-out or snap-in buttons are.
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <cstdlib>
#include <gloox/jid.h>
#include <string>

#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_cluster/floating_options.h"
#include "Windows/meeting/video_cluster/video_cluster_by_user_widget.h"
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"
#include "Windows/meeting/video_cluster/video_tile_view.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
std::string MergedAt(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

// The items of the menus open over a merged window: where each is, by its text.
std::string MergedOpenMenus(QWidget* window) {
    std::string out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(top);
        if (!menu || !menu->isVisible() || !menu->parentWidget() || menu->parentWidget()->window() != window) continue;
        out += " menu " + menu->objectName().toStdString();
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible()) continue;
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
            out += " item \"" + action->text().toStdString() + "\"" + (action->isEnabled() ? "" : " off") + " at " +
                   std::to_string(at.x()) + "," + std::to_string(at.y());
        }
    }
    return out;
}

std::string MergedRect(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(w->width()) + "," +
           std::to_string(w->height());
}
}  // namespace

void WatchMergedWindowsForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_MERGED_WINDOWS")) return;
    MeetingWindowSetting setting = GetMeetingWindowSetting();
    setting.enabled = true;
    SetMeetingWindowSetting(setting);
    LogEachNewLineForTest(owner, 250, []() -> std::string {
        const auto& windows = VideoClusterManager::Instance()->Windows();
        if (windows.empty()) return "Merged windows: none";
        std::string line = "Merged windows:";
        for (const auto& [key, w] : windows) {
            if (!w) continue;
            line += " [window " + key + (w->isVisible() ? " shown at " + MergedRect(w) : std::string(" hidden")) +
                    (w->PanelBottom()->isHidden() ? "" : " controls") + " mode " +
                    std::to_string(int(w->SplitView()->Mode())) + " spotlight \"" + w->SplitView()->SpotlightId() +
                    "\" tile view at " + MergedAt(w->TileRadio()) + " spotlight view at " + MergedAt(w->SpotlightRadio());
            if (!w->PanelBottom()->isHidden()) {
                line += " leave at " + MergedAt(w->BtnLeaveCall()) + " more at " + MergedAt(w->BtnMore()) +
                        " audio menu at " + MergedAt(w->BtnMoreAudioOptions()) + " video menu at " +
                        MergedAt(w->BtnMoreVideoOptions());
                if (w->BtnScreenShare()->isVisible()) line += " share at " + MergedAt(w->BtnScreenShare());
            }
            line += MergedOpenMenus(w);
            for (const auto& [uid, group] : w->Groups()) {
                const auto jid = uid.jid();
                line += "; group " + (jid ? jid->username() : std::string()) +
                        (group->isVisible() ? " at " + MergedRect(group) : std::string(" hidden")) +
                        " feeds " + std::to_string(group->VideoFeeds().size()) + (group->IsSpotlit() ? " spotlit" : "");
                if (group->IsInteracting()) line += " controlled";
                if (FloatingOptions* options = group->Options(); options && options->isVisible()) {
                    if (options->BtnStartControl()->isVisible()) line += " control at " + MergedAt(options->BtnStartControl());
                    if (options->BtnExitControl()->isVisible())
                        line += " exit control at " + MergedAt(options->BtnExitControl());
                }
                if (group->BtnPopout()->isVisible()) line += " popout at " + MergedAt(group->BtnPopout());
                if (group->BtnSnapIn()->isVisible()) line += " snapin at " + MergedAt(group->BtnSnapIn());
                for (const auto& [window, info] : group->VideoFeeds())
                    if (info.widget && info.widget->isVisible()) {
                        line += " video at " + MergedAt(info.widget);
                        break;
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
