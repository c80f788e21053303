/*
 * The window of one of the user's own extra cameras, with a settings menu for its picture and its
 * device. The menu is built anew at each opening from the current state of the feeds. Switching,
 * disabling and deleting cameras capture the feed number by value and run as tasks on one
 * sequential queue, so they take effect in the order they were clicked and do not depend on the
 * window still existing. Closing the window by hand merely hides it while the camera runs.
 */
#include "Windows/meeting/video_local_aux_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPushButton>

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "UIAbstraction/zumiCameraInfo.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/meeting/video_settings_menu.h"

namespace {
// The feed service may wait on camera devices: its changes run off the GUI thread.
void LocalAuxRunOnFeeds(const char* name, std::function<void(ZumiVideoFeedService&)> work) {
    // The work must not capture the window, which may be gone when the task runs. The service is
    // looked up inside the task, and without one the work is dropped.
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), name).submit([work = std::move(work)] {
        if (auto feeds = ZumiVideoFeedService::Instance()) work(*feeds);
    });
}

QString LocalAuxTr(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }
}  // namespace

// Marks a camera with the feed it serves. Feed 0 is the main camera; feed 3 labelled "Desk" gives
// "[Desk] name", and without a label "[Aux Cam 3] name".
QString LocalAuxSwitchCameraLabel(const LocalAuxCameraEntry& camera) {
    const QString name = QString::fromStdString(camera.name);
    if (camera.feed == 0) return "[Main Cam] " + name;
    // Numbers outside 1 to 254 stand for a camera that serves no feed, so its plain name is shown.
    if (camera.feed < 0 || camera.feed >= 255) return name;
    // Both texts go in with one arg call, so a percent marker inside the label is not replaced by
    // the camera name.
    if (!camera.feedName.empty()) return QString("[%1] %2").arg(QString::fromStdString(camera.feedName), name);
    return QString("[Aux Cam %1] %2").arg(camera.feed).arg(name);
}

QMenu* AddLocalAuxSwitchCameraMenu(QMenu* parent, const std::vector<LocalAuxCameraEntry>& cameras,
                                   unsigned char feed, std::function<void(const std::string& deviceId)> select) {
    auto* menu = new QMenu(parent);
    menu->setStyleSheet(qApp->styleSheet());
    menu->setTitle(LocalAuxTr("Switch Camera", "Switch Camera"));
    for (const LocalAuxCameraEntry& camera : cameras) {
        // Camera names come from the devices: '&' is a letter, not a shortcut mark.
        QAction* action = menu->addAction(LocalAuxSwitchCameraLabel(camera).replace('&', "&&"));
        action->setCheckable(true);
        action->setChecked(camera.feed == feed);
        // The device id is copied because the camera list may be gone by the time of the click.
        // The menu is the connection's context, so the handler ends with it.
        QObject::connect(action, &QAction::triggered, menu, [select, device = camera.deviceId] {
            if (select) select(device);
        });
    }
    parent->addMenu(menu);
    return menu;
}

CVideoLocalAuxWindow::CVideoLocalAuxWindow(unsigned char feedId) : CVideoFeedWindow(UID::myself(), feedId, true, true) {
    setObjectName("CVideoLocalAuxWindow");
    connect(SettingsButton(), &QPushButton::clicked, this, &CVideoLocalAuxWindow::p_OnBtnSettings);
}

void CVideoLocalAuxWindow::UpdateRemoteMicUI(const MicState&) {
    // This window shows the user's own camera and has no remote microphone to display, so a call
    // is a caller's mistake. The expression is always false, and the text is there to appear with
    // the failed assertion.
    ZUMI_ASSERT(0 && "CVideoLocalAuxWindow::UpdateExternalMicUI() -- Dont call this!");
}

void CVideoLocalAuxWindow::p_OnBtnSettings() {
    // Only one settings menu exists at a time; the pointer is cleared when the menu hides.
    if (m_settingsMenu) return;
    const auto feed = static_cast<unsigned char>(GetFeedId());
    auto* menu = new QMenu(this);
    m_settingsMenu = menu;
    menu->setStyleSheet(qApp->styleSheet());
    AddMenuSectionHeader(menu, LocalAuxTr("Resolution"));
    AddResolutionMenuItems(feed, menu, true);
    menu->addSeparator();
    AddMenuSectionHeader(menu, LocalAuxTr("Frame Rate", "Frame Rate"));
    AddFrameRateMenuItems(feed, menu, true);
    menu->addSeparator();
    AddMenuSectionHeader(menu, LocalAuxTr("Mirroring", "Mirroring"));
    AddMirroringMenuItems(feed, menu);
    menu->addSeparator();
    std::vector<LocalAuxCameraEntry> cameras;
    // Without the feed service the list stays empty and the submenu is added with no entries.
    if (auto feeds = ZumiVideoFeedService::Instance()) {
        std::vector<CameraInfo_t> list;
        int selected = -1;
        feeds->ListCameras(list, selected);
        for (const CameraInfo_t& camera : list) {
            const uint8_t served = FindVideoDeviceByPath(camera.deviceId);
            // No label is fetched for an unused camera or for feed 0, since
            // LocalAuxSwitchCameraLabel gives those their text without one.
            cameras.push_back({camera.deviceId, camera.name, served,
                               served == kNoDeviceIndex || served == 0 ? std::string() : GetVideoDeviceLabel(served)});
        }
    }
    AddLocalAuxSwitchCameraMenu(menu, cameras, feed, [feed](const std::string& device) {
        zumiLog((ZumiFormat("Local extra camera window feed %1%: switch camera to %2%") % int(feed) % device).str(), 2);
        LocalAuxRunOnFeeds("AuxWindowSwitchCamera", [feed, device](ZumiVideoFeedService& f) { f.SelectCamera(feed, device); });
    });
    connect(menu->addAction(LocalAuxTr("Disable Camera")), &QAction::triggered, this,
            &CVideoLocalAuxWindow::p_OnDisableCamera);
    // The camera driver has no settings page of its own here: no "Camera Settings..." entry.
    menu->addSeparator();
    connect(menu->addAction(LocalAuxTr("Delete Camera")), &QAction::triggered, this,
            &CVideoLocalAuxWindow::p_OnRemoveCamera);
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // QMenu emits aboutToHide before the chosen action is triggered, so deleting the menu
        // right here would lose the click. deleteLater waits for the event loop.
        menu->deleteLater();
        if (m_settingsMenu == menu) m_settingsMenu = nullptr;
    });
    // popup returns at once, so the menu has to live on the heap. It opens at the button's lower
    // left corner.
    menu->popup(SettingsButton()->mapToGlobal(QPoint(0, SettingsButton()->height())));
}

void CVideoLocalAuxWindow::p_OnRemoveCamera() {
    const auto feed = static_cast<unsigned char>(GetFeedId());
    zumiLog((ZumiFormat("Local extra camera window feed %1%: delete camera") % int(feed)).str(), 2);
    LocalAuxRunOnFeeds("AuxWindowDeleteCamera", [feed](ZumiVideoFeedService& f) { f.RemoveAuxCameraFeed(feed); });
}

void CVideoLocalAuxWindow::p_OnDisableCamera() {
    const auto feed = static_cast<unsigned char>(GetFeedId());
    zumiLog((ZumiFormat("Local extra camera window feed %1%: disable camera") % int(feed)).str(), 2);
    // The state is checked inside the task rather than at the click. If Delete and then Disable
    // are chosen quickly, the check comes after the deletion.
    LocalAuxRunOnFeeds("AuxWindowDisableCamera", [feed](ZumiVideoFeedService& f) {
        // A feed deleted or switched off meanwhile is left as it is.
        if (f.IsCameraFeedActive(feed) && IsVideoDeviceEnabled(feed)) f.SetAuxCameraFeedEnabled(feed, false, 0);
    });
}

void CVideoLocalAuxWindow::closeEvent(QCloseEvent* event) {
    // The user's close only hides the window while its camera still runs: the core shows
    // it again with the feed.
    const auto feeds = ZumiVideoFeedService::Instance();
    // Only a close that comes from the window system is spontaneous. A close() from code, or one
    // with the feed inactive or the service absent, goes on to the base class.
    if (event->spontaneous() && feeds && feeds->IsCameraFeedActive(static_cast<unsigned char>(GetFeedId()))) {
        hide();
        // Without this Qt would carry on with the close after the window was hidden.
        event->ignore();
        return;
    }
    CVideoFeedWindow::closeEvent(event);
}
