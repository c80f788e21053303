// The test build's watcher of the meeting's Participants panel, ZUMI_TEST_PARTICIPANTS=1 ("watch":
// the meeting-window mode left as the program has it): logs,
// at each change, whether the meeting window and the panel show,
// its add-room button, and each row of its tree in the order shown with its screen rectangle
// and what its row widget shows (read by binding a row widget of the panel's own kind to it,
// as the tree paints it), and the buttons of the live row under the pointer.
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>
#include <QToolButton>
#include <cstdlib>
#include <string>

#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeView.h"
#include "Windows/BreakoutRooms/BreakoutRoomsWidget.h"
#include "Windows/BreakoutRooms/ParticipantItemWidget.h"
#include "Windows/BreakoutRooms/RoomItemWidget.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_master_window.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
std::string PanelAt(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

std::string PanelRect(QWidget* w, const QRect& r) {
    const QPoint at = w->mapToGlobal(r.topLeft());
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(r.width()) + "," +
           std::to_string(r.height());
}

const char* PanelOnOff(bool on) { return on ? "on" : "off"; }

// Room rows' plain name: the label's markup without its tags and entities turned back.
std::string PanelPlainName(const QString& markup) {
    QString text = markup;
    text.remove(QRegularExpression("<[^>]*>"));
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
    return text.toStdString();
}

std::string PanelRoomButtons(RoomItemWidget* row) {
    std::string line;
    for (const auto& [name, button] : {std::pair{" join", row->ui().btnJoinRoom},
                                       std::pair{" leave", row->ui().btnLeaveRoom},
                                       std::pair{" remove", row->ui().btnRemove}})
        if (button->isVisibleTo(row))
            line += std::string(name) + (button->isEnabled() ? " on" : " off");
    if (row->styleSheet().contains("#f2f2f2")) line += " member";
    return line;
}
}  // namespace

void WatchParticipantsPanelForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_PARTICIPANTS")) return;
    // The panel belongs to the meeting window: its mode is on from the start (as the web
    // command map would turn it on), unless only watched ("watch").
    if (std::string(std::getenv("ZUMI_TEST_PARTICIPANTS")) != "watch") {
        MeetingWindowSetting setting = GetMeetingWindowSetting();
        setting.enabled = true;
        SetMeetingWindowSetting(setting);
    }
    auto* roomProbe = new RoomItemWidget();
    auto* participantProbe = new ParticipantItemWidget();
    QObject::connect(owner, &QObject::destroyed, [roomProbe, participantProbe] {
        delete roomProbe;
        delete participantProbe;
    });
    LogEachNewLineForTest(owner, 150, [roomProbe, participantProbe]() -> std::string {
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        std::string line = "Participants panel:";
        if (!master)
            line += " no meeting window;";
        else if (!master->isVisible())
            line += " meeting window hidden;";
        else
            line += " meeting window shown;";
        auto* panel = master ? qobject_cast<BreakoutRoomsWidget*>(master->BreakoutRoomsPanel()) : nullptr;
        if (!panel) return line + " none";
        if (!panel->isVisible()) return line + " hidden";
        line += " shown at " + PanelRect(panel, panel->rect()) + "; add at " + PanelAt(panel->ui().btnAddRoom) + " " +
                PanelOnOff(panel->ui().btnAddRoom->isEnabled()) + "; count " + std::to_string(panel->BreakoutRoomsCount());
        BreakoutRoomsTreeView* view = panel->ui().breakoutRoomsTreeView;
        QAbstractItemModel* proxy = view->model();
        if (!proxy) return line;
        QWidget* viewport = view->viewport();
        for (int r = 0; r < proxy->rowCount(); ++r) {
            const QModelIndex room = proxy->index(r, 0);
            const QRect rect = view->visualRect(room);
            roomProbe->resize(rect.size());
            roomProbe->SetIndex(room, view);
            line += "; room \"" + PanelPlainName(roomProbe->ui().labDisplayName->text()) + "\" " +
                    roomProbe->ui().labParticipantsCount->text().toStdString() + " at " + PanelRect(viewport, rect) +
                    (view->isExpanded(room) ? " expanded" : " collapsed") + PanelRoomButtons(roomProbe);
            if (!view->isExpanded(room)) continue;
            for (int c = 0; c < proxy->rowCount(room); ++c) {
                const QModelIndex who = proxy->index(c, 0, room);
                const QRect at = view->visualRect(who);
                participantProbe->resize(at.size());
                participantProbe->SetIndex(who, view);
                participantInfo_t info;
                BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(who, info);
                line += "; participant \"" + info.displayNick + "\" at " + PanelRect(viewport, at) + " drag " +
                        PanelOnOff(participantProbe->ui().labDrag->isEnabled()) + " mic " +
                        PanelOnOff(participantProbe->ui().labAudioMuted->isEnabled()) + " more " +
                        PanelOnOff(participantProbe->ui().btnMore->isEnabled()) + " status " +
                        (participantProbe->ui().labStatus->pixmap().isNull() ? "none" : "shown");
            }
        }
        // The live row under the pointer, whose buttons take clicks.
        for (auto* row : viewport->findChildren<RoomItemWidget*>(Qt::FindDirectChildrenOnly))
            if (row->isVisible()) {
                line += "; live room \"" + PanelPlainName(row->ui().labDisplayName->text()) + "\"";
                for (const auto& [name, button] : {std::pair{" join", row->ui().btnJoinRoom},
                                                   std::pair{" leave", row->ui().btnLeaveRoom},
                                                   std::pair{" remove", row->ui().btnRemove}})
                    if (button->isVisible())
                        line += std::string(name) + " at " + PanelAt(button) + (button->isEnabled() ? " on" : " off");
                if (row->styleSheet().contains("#f2f2f2")) line += " member";
            }
        for (auto* row : viewport->findChildren<ParticipantItemWidget*>(Qt::FindDirectChildrenOnly))
            if (row->isVisible())
                line += "; live participant \"" + row->ui().labUserDisplayName->text().toStdString() + "\" more at " +
                        PanelAt(row->ui().btnMore) + " " + PanelOnOff(row->ui().btnMore->isEnabled());
        return line;
    });
}
