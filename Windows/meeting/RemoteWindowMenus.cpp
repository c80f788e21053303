#include "Windows/meeting/RemoteWindowMenus.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <string>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/DialingWindow/ConfirmationBox.h"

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
    if (gApplicationQuitting.load()) {
        // The program is going: no menu and no leaving, only this participant's connections
        // end (his one-to-one call and his place in the conference).
        zumiLog((ZumiFormat("Remote video window %1%: end call while quitting") % user.ToString()).str(), 2);
        if (!meeting || !meeting->IsInMeeting())
            HangUpParticipantCalls(user);
        else if (auto participant = meeting->GetMeetingUser(user))
            participant->HangUpAll();
        return nullptr;
    }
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
    const bool own = user.IsSameUser(UID::myself());
    QObject::connect(leave, &QAction::triggered, menu, [own] {
        ReportUiClick("ID_MENU_LEAVE_MEETING", own ? "local" : "remote");
        LeaveTheMeeting("Leave call");
    });
    // Menu texts are plain; an ampersand of the name is no shortcut mark.
    const QString shown = QString(name).replace('&', "&&");
    // A meeting a web service drives names its participants by their display names alone.
    const std::string text =
        ZumiRuntimeSettings::Instance().linkSession.load()
            ? (ZumiFormat(::tr("Remove %1%", "Remove user from api meeting call.")) % shown.toStdString()).str()
            : (ZumiFormat(::tr("Remove %1% (%2%)", "Remove user from normal meeting call.")) % shown.toStdString() %
               user.account_name())
                  .str();
    QAction* remove = menu->addAction(QString::fromStdString(text));
    remove->setObjectName("removeParticipant");
    // Only a moderator may remove, and not an owner or admin unless she owns the room; the
    // meeting checks again when asked.
    remove->setEnabled(meeting->CanRemoveUser(user));
    QObject::connect(remove, &QAction::triggered, menu, [user] {
        ReportUiClick("ID_MENU_REMOVE_USER", "");
        zumiLog((ZumiFormat("Remote video window: remove %1% from the meeting") % user.ToString()).str(), 2);
        if (auto meeting = ZumiService<ZumiMeeting>::Instance())
            if (!meeting->RemoveUser(user)) zumiLog("Remote video window: the meeting did not remove " + user.ToString(), 1);
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    return menu;
}

bool ParticipantTakesDesktopShareRequests(const UID& user) {
    const auto accepts = RemoteParticipantActions::Get().acceptsDesktopShareRequests;
    return accepts && accepts(user);
}

std::string MeetingParticipantName(const UID& user) {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) {
        std::string name = conference->GetWindowDisplayName(user);
        if (!name.empty()) return name;
    }
    return GetUserDisplayName(user.account_name(), false, ::tr("this user", ""));
}

namespace {
QString ParticipantName(const UID& user) { return QString::fromStdString(MeetingParticipantName(user)); }

// The participant chooses his own name in the conference: a box title or text that carries
// it is handed over as rich text built from the plain text (the name escaped within it), so
// that a name written as markup shows as the characters it is made of and never formats or
// links anything, and an ampersand shows as itself, not as its escape. A text without any
// character markup gives meaning to stays as it is: the box shows it as plain text.
QString BoxTextNaming(const QString& plain) {
    if (plain.toHtmlEscaped() == plain && !Qt::mightBeRichText(plain)) return plain;
    return Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal);
}

void RequestDesktopSharing(QWidget* boxParent, const UID& user) {
    const RemoteParticipantActions actions = RemoteParticipantActions::Get();
    if (ParticipantTakesDesktopShareRequests(user)) {
        // A client that takes the request is never told to update; without a sender in this
        // build nothing goes out.
        if (!ZumiPresentOrLogOnce(static_cast<bool>(actions.requestDesktopShare), "Desktop sharing requests")) return;
        zumiLog("Remote video window: desktop sharing requested of " + user.ToString(), 2);
        actions.requestDesktopShare(user);
        return;
    }
    // A client too old for the request: the user is told to ask for an update.
    const QString name = ParticipantName(user);
    const QString title = BoxTextNaming(QString::fromStdString(
        (ZumiFormat(::tr("Unable to request %1% for desktop sharing", "request desktop share failed title")) %
         name.toStdString())
            .str()));
    QString text = QString::fromStdString(::tr("We are unable to request %1% to share desktop.\nPlease ask %2% to update Zumi to latest version.",
                                               "request desktop share failed description"));
    text.replace("Zumi", QCoreApplication::applicationName());
    text = BoxTextNaming(
        QString::fromStdString((ZumiFormat(text.toStdString()) % name.toStdString() % name.toStdString()).str()));
    zumiLog("Remote video window: " + user.ToString() + " takes no desktop sharing requests", 2);
    ShowConfirmationBox(boxParent, title, text, QString::fromStdString(::tr("OK", "")), false, [] {});
}
}  // namespace

QMenu* ShowRemoteMoreMenu(QWidget* window, QWidget* anchor, QWidget* boxParent, const UID& user, bool micMutedMark,
                          const RemoteMoreMenuDocking& docking) {
    auto* menu = new QMenu(window);
    menu->setStyleSheet(qApp->styleSheet());
    const RemoteParticipantActions actions = RemoteParticipantActions::Get();
    QPointer<QWidget> box(boxParent);
    if (docking.offered && docking.setDocked) {
        const bool dock = !docking.docked;
        if (dock || docking.popOutAllowed) {
            QAction* place = menu->addAction(QString::fromStdString(dock ? ::tr("Snap in", "Snap in video window") : ::tr("Pop out", "")));
            // Queued: the menu closes before the window's video area moves between windows.
            QObject::connect(place, &QAction::triggered, window, [window, dock, set = docking.setDocked] {
                zumiLog(std::string("Remote video window: ") + (dock ? "snap in" : "pop out"), 2);
                QTimer::singleShot(0, window, [set, dock] { set(dock); });
            });
        }
    }
    if (actions.canMute && actions.canMute(user) && actions.mute) {
        QAction* mute = menu->addAction(QString::fromStdString(::tr("Mute", "")));
        mute->setEnabled(!micMutedMark);
        QObject::connect(mute, &QAction::triggered, window, [box, user, act = actions.mute] {
            if (!box) return;
            const QString name = ParticipantName(user);
            ShowConfirmationBox(
                box,
                BoxTextNaming(QString::fromStdString(
                    (ZumiFormat(::tr("Mute %1%?", "mute remote user title")) % name.toStdString()).str())),
                QString::fromStdString(::tr("You won't be able to unmute them, but they can unmute themselves at any time.",
                                            "mute remote user description")),
                QString::fromStdString(::tr("Mute", "")), true, [user, act] { act(user); });
        });
    }
    if (actions.canMakeHost && actions.canMakeHost(user) && actions.makeHost) {
        QAction* host = menu->addAction(QString::fromStdString(::tr("Make host", "")));
        QObject::connect(host, &QAction::triggered, window, [box, user, act = actions.makeHost] {
            if (!box) return;
            const std::string name = ParticipantName(user).toStdString();
            ShowConfirmationBox(
                box, BoxTextNaming(QString::fromStdString((ZumiFormat(::tr("Make user %1% a host", "make host title")) % name).str())),
                BoxTextNaming(QString::fromStdString(
                    (ZumiFormat(::tr("Are you sure you want to make user %1% a host of the meeting?", "make host description")) % name)
                        .str())),
                QString::fromStdString(::tr("Make host", "")), true, [user, act] { act(user); });
        });
    }
    QAction* share =
        menu->addAction(QString::fromStdString(::tr("Request Desktop Sharing", "[Request Desktop Sharing menu item]")));
    QObject::connect(share, &QAction::triggered, window, [box, user] {
        if (box) RequestDesktopSharing(box, user);
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(anchor->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
    return menu;
}
