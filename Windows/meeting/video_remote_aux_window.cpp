#include "Windows/meeting/video_remote_aux_window.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"

CVideoRemoteAuxWindow::CVideoRemoteAuxWindow(const UID& user, unsigned char feedId)
    : CVideoFeedWindow(user, feedId, false, true) {
    setObjectName("CVideoRemoteAuxWindow");
    connect(SettingsButton(), &QPushButton::clicked, this, &CVideoRemoteAuxWindow::p_OnBtnSettings);
    // Until the participant's list says otherwise there is nothing to remove.
    SettingsButton()->hide();
    CameraState cameras;
    if (auto service = ZumiRemoteVideoControlService::Instance()) cameras.cameras = service->GetRemoteCameras(user);
    UpdateRemoteCameraUI(cameras);
    // A camera the participant had muted before its window opened starts on the still picture.
    if (auto meeting = ZumiMeeting::Instance())
        if (auto participant = meeting->GetMeetingUser(user)) SetVideoMuted(participant->IsVideoMuted(feedId));
}

void CVideoRemoteAuxWindow::ShowWarningString(const std::string&) { CVideoFeedWindow::ShowWarningString(""); }

void CVideoRemoteAuxWindow::UpdateRemoteMicUI(const MicState&) {
    ZUMI_ASSERT(0 && "CVideoRemoteAuxWindow::UpdateRemoteMicUI() -- Dont call this!");
}

void CVideoRemoteAuxWindow::UpdateRemoteCameraUI(const CameraState& state) {
    std::string feeds = "Feeds: ";
    for (const auto& [id, name] : state.cameras) feeds += (ZumiFormat("%1% - %2%, ") % int(id) % name).str();
    zumiLog((ZumiFormat("CVideoRemoteWindow::UpdateRemoteCameraUI %1% %2%") % User().ToString() % feeds).str(), 2);
    SettingsButton()->setVisible(state.cameras.count(static_cast<uint8_t>(GetFeedId())) != 0);
    // A list that no longer holds the camera takes its menu too.
    if (m_settingsMenu && !SettingsButton()->isVisible()) m_settingsMenu->close();
}

void CVideoRemoteAuxWindow::p_OnBtnSettings() {
    if (m_settingsMenu) return;
    auto* menu = new QMenu(this);
    m_settingsMenu = menu;
    menu->setStyleSheet(qApp->styleSheet());
    QAction* remove = menu->addAction(QString::fromStdString(::tr("Remove Camera", "")));
    // The window stays: the core closes it when the participant's feed ends.
    connect(remove, &QAction::triggered, this, [user = User(), feed = static_cast<uint8_t>(GetFeedId())] {
        zumiLog((ZumiFormat("Remote extra camera window %1% feed %2%: remove camera") % user.ToString() % int(feed))
                    .str(),
                2);
        if (const auto request = RemoteParticipantHooks::Get().requestRemoteCamera) request(user, feed, false);
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        menu->deleteLater();
        if (m_settingsMenu == menu) m_settingsMenu = nullptr;
    });
    PinToolbarsWhileOpen(menu);
    QPushButton* button = SettingsButton();
    menu->popup(button->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
}
