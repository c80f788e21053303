#include "Windows/meeting/RemoteWindowMenus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <string>

#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
void HangUpParticipantCalls(const UID& user) {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh) return;
    for (const auto& [uid, peer] : mesh->GetUsers())
        if (peer && uid.IsSameUser(user)) peer->HangUp();
}

void LeaveTheMeeting(const char* why) {
    zumiLog((ZumiFormat("Remote video window: leave meeting (%1%)") % why).str(), 2);
    if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->LeaveMeeting();
}
}  // namespace

QMenu* EndCallWithParticipant(QWidget* window, QWidget* anchor, const UID& user, const QString& name) {
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting || !meeting->IsInMeeting()) {
        // No meeting to leave: the one-to-one call ends with the participant's calls.
        zumiLog((ZumiFormat("Remote video window %1%: end call") % user.ToString()).str(), 2);
        HangUpParticipantCalls(user);
        return nullptr;
    }
    if (meeting->IsAdHocMeeting() && meeting->GetMeetingUsers().size() <= 2) {
        LeaveTheMeeting("the call of two");
        return nullptr;
    }
    auto* menu = new QMenu(window);
    menu->setObjectName("endCallMenu");
    menu->setStyleSheet(qApp->styleSheet());
    QAction* leave = menu->addAction(QString::fromStdString(::tr("Leave call", "")));
    QObject::connect(leave, &QAction::triggered, menu, [] { LeaveTheMeeting("Leave call"); });
    // Menu texts are plain; an ampersand of the name is no shortcut mark.
    const QString shown = QString(name).replace('&', "&&");
    const std::string text = (ZumiFormat(::tr("Remove %1% (%2%)", "Remove user from normal meeting call.")) %
                              shown.toStdString() % user.account_name())
                                 .str();
    QAction* remove = menu->addAction(QString::fromStdString(text));
    // The meeting service has no removal of a participant: the entry is not offered as usable.
    remove->setEnabled(false);
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    return menu;
}
