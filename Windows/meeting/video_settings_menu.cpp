#include "Windows/meeting/video_settings_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <array>
#include <functional>
#include <mutex>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "UIAbstraction/zumiCameraInfo.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/avsetup/AVWizardRegistration.h"
#include "Windows/layout/ZumiLayoutManager.h"
#include "Windows/settings/virtual_background_settings_widget.h"

namespace {
struct LayoutActionRow {
    const char* text;
    const char* comment;
    QList<QKeySequence> keys;
    std::function<void(ZumiLayoutManager&)> run;
};

const std::array<LayoutActionRow, kWindowLayoutActionCount>& LayoutActionRows() {
    static const std::array<LayoutActionRow, kWindowLayoutActionCount> rows{{
        {"Tile Along Top", "", {QKeySequence(Qt::CTRL | Qt::Key_Up)}, [](ZumiLayoutManager& m) { m.RetileWindows(0); }},
        {"Tile Along Left", "", {QKeySequence(Qt::CTRL | Qt::Key_Left)}, [](ZumiLayoutManager& m) { m.RetileWindows(1); }},
        {"Tile Along Right", "", {QKeySequence(Qt::CTRL | Qt::Key_Right)},
         [](ZumiLayoutManager& m) { m.RetileWindows(2); }},
        {"Tile Along Bottom", "", {QKeySequence(Qt::CTRL | Qt::Key_Down)},
         [](ZumiLayoutManager& m) { m.RetileWindows(3); }},
        {"Increase Size", "", {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         [](ZumiLayoutManager& m) { m.guiResizeAllVideoWindows(1.15f); }},
        {"Decrease Size", "", {QKeySequence(Qt::CTRL | Qt::Key_Minus), QKeySequence(Qt::CTRL | Qt::Key_Underscore)},
         [](ZumiLayoutManager& m) { m.guiResizeAllVideoWindows(0.87f); }},
        {"Save Window Layout", "", {QKeySequence(Qt::CTRL | Qt::Key_S)}, [](ZumiLayoutManager& m) { m.SaveWindowsLayout(); }},
        {"Clear All Layout", "", {QKeySequence(Qt::CTRL | Qt::Key_0)}, [](ZumiLayoutManager& m) { m.ClearSavedLayouts(); }},
        {"Maintain same size for video windows", "menu item - keep video windows to same size",
         {QKeySequence(Qt::CTRL | Qt::Key_9)}, [](ZumiLayoutManager& m) { m.SetEqualWindowSizes(true); }},
        {"Restore to default behavior for video window sizing",
         "menu item - restore to default behavior for video window sizing",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_9)}, [](ZumiLayoutManager& m) { m.SetEqualWindowSizes(false); }},
    }};
    return rows;
}
}  // namespace

QAction* const* GetWindowLayoutActions() {
    // Owned by the application, so that they live as long as it does and go with it (a test
    // may make the application again; the new one gets new actions).
    static std::array<QAction*, kWindowLayoutActionCount> actions{};
    static QPointer<QAction> first;
    if (!first) {
        for (size_t i = 0; i < actions.size(); ++i) {
            actions[i] = new QAction(QCoreApplication::instance());
            actions[i]->setShortcuts(LayoutActionRows()[i].keys);
            QObject::connect(actions[i], &QAction::triggered, [i] {
                if (auto manager = ZumiLayoutManager::Instance()) LayoutActionRows()[i].run(*manager);
            });
        }
        first = actions[0];
    }
    for (size_t i = 0; i < actions.size(); ++i) {
        const LayoutActionRow& row = LayoutActionRows()[i];
        actions[i]->setText(QCoreApplication::translate("video_settings_menu", row.text, row.comment));
    }
    return actions.data();
}

namespace {
constexpr int kMaxCamerasInMenu = 16;
// The menus' choices are the user's own.
constexpr int kUserOriginator = 0;

QString SettingsMenuText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

void AddSectionHeader(QMenu* menu, const QString& text) {
    auto* label = new QLabel(text, menu);
    label->setTextFormat(Qt::PlainText);
    if (menu->layoutDirection() == Qt::RightToLeft) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* header = new QWidgetAction(menu);
    header->setDefaultWidget(label);
    menu->addAction(header);
}

template <class F>
void AddChoice(QMenu* menu, const QString& text, bool checked, bool enabled, F chosen) {
    QAction* action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    action->setEnabled(enabled);
    QObject::connect(action, &QAction::triggered, menu, chosen);
}

std::shared_ptr<ZumiVideoFeedService> FeedService() { return ZumiVideoFeedService::Instance(); }
}  // namespace

void AddResolutionMenuItems(unsigned char feedId, QMenu* menu, bool enabled) {
    const int quality = GetVideoDeviceResolutionQuality(feedId);
    struct Row {
        int quality;
        const char* text;
        const char* comment;
    };
    const Row rows[] = {{4, "Full HD (1080p)", "Full HD (1080p) Resolution"},
                        {3, "HD (720p)", "HD (720p) Resolution"},
                        {2, "Standard (480p)", "Standard (480p) Resolution"},
                        {1, "Medium (240p)", "Medium Resolution"},
                        {0, "Low (120p)", "Low Resolution"}};
    // Full HD is offered to a client started for it ("-res fullhd") or already set to it.
    const bool fullHd = ZumiCommandLine().fullHd || quality == 4;
    for (const Row& row : rows) {
        if (row.quality == 4 && !fullHd) continue;
        AddChoice(menu, SettingsMenuText(row.text, row.comment), quality == row.quality, enabled, [feedId, q = row.quality] {
            if (auto feeds = FeedService()) feeds->SetCameraFeedResolutionQuality(feedId, q, kUserOriginator);
        });
    }
}

void AddFrameRateMenuItems(unsigned char feedId, QMenu* menu, bool enabled) {
    const int fps = GetVideoDeviceFPS(feedId);
    if (fps != 1 && fps != 15 && fps != 30) {
        QAction* custom = menu->addAction(QString::fromStdString((ZumiFormat(::tr("%1% fps", "custom fps")) % fps).str()));
        custom->setCheckable(true);
        custom->setChecked(true);
    }
    struct Row {
        int fps;
        const char* text;
        const char* comment;
    };
    const Row rows[] = {{30, "30 fps", ""}, {15, "15 fps", "Adaptive framerate"},
                        {1, "1 fps Low bandwidth", "Low bandwidth framerate"}};
    for (const Row& row : rows)
        AddChoice(menu, SettingsMenuText(row.text, row.comment), fps == row.fps, enabled, [feedId, f = row.fps] {
            if (auto feeds = FeedService()) feeds->SetCameraFeedFPS(feedId, f, kUserOriginator);
        });
}

void AddMirroringMenuItems(unsigned char feedId, QMenu* menu) {
    const bool mirrored = IsVideoDeviceMirrored(feedId);
    for (const bool mirror : {true, false})
        AddChoice(menu, SettingsMenuText(mirror ? "Mirror local video" : "Do not mirror local video"), mirrored == mirror, true,
                  [feedId, mirror] {
                      if (auto feeds = FeedService()) feeds->SetCameraFeedMirror(feedId, mirror, kUserOriginator);
                  });
}

void AddPTZMenu(QMenu* menu, bool show) {
    if (!show) return;
    menu->addSeparator();
    auto* ptz = new QMenu(SettingsMenuText("PTZ"), menu);
    ptz->setStyleSheet(qApp->styleSheet());
    bool disabled;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        disabled = config.PTZDisableRemoteControl;
    }
    // Whether the meeting's other participants may steer this camera; they learn it with the
    // feeds' capabilities.
    AddChoice(ptz, SettingsMenuText("Disable remote control", "Disable remote control (PTZ)"), disabled, true, [] {
        bool now;
        {
            ZumiConfig& config = ZumiConfig::Instance();
            std::lock_guard g(config.lock);
            config.PTZDisableRemoteControl = !config.PTZDisableRemoteControl;
            now = config.PTZDisableRemoteControl;
            config.Save();
        }
        zumiLog((ZumiFormat("Local video window: remote control of the camera %1%") % (now ? "disabled" : "allowed"))
                    .str(),
                2);
        if (auto manager = ZumiMediaManager::Instance()) manager->UpdateVideoCapabilities();
    });
    menu->addMenu(ptz);
}

void PopulateLocalVideoSettingsMenu(QMenu* menu) {
    // The audio and video settings window: the main window's Settings page on its Video tab.
    QObject::connect(menu->addAction(SettingsMenuText("Video Setup...", "Video Setup")), &QAction::triggered, menu, [] {
        WatchdogScope watchdog("PopulateLocalVideoSettingsMenu::<lambda_1>::operator ()", 0);
        zumiLog("Local video window: Video Setup opens the audio and video settings", 2);
        OpenAVSetupWindow();
    });
    if (!ZumiRuntimeSettings::Instance().disableVirtualBackground.load()) {
        QObject::connect(menu->addAction(SettingsMenuText("Select Background")), &QAction::triggered, menu,
                         [window = QPointer<QWidget>(menu->parentWidget())] {
                             zumiLog("Local video window: Select Background opens the background chooser", 2);
                             ShowVirtualBackgroundSettings(window);
                         });
    }

    auto* settings = new QMenu(SettingsMenuText("Video Settings"), menu);
    settings->setStyleSheet(qApp->styleSheet());
    AddSectionHeader(settings, SettingsMenuText("Resolution"));
    AddResolutionMenuItems(0, settings, true);
    settings->addSeparator();
    AddSectionHeader(settings, SettingsMenuText("Frame Rate"));
    AddFrameRateMenuItems(0, settings, true);
    settings->addSeparator();
    AddSectionHeader(settings, SettingsMenuText("Mirroring"));
    AddMirroringMenuItems(0, settings);
    {
        // The own main camera can be steered (pan, tilt or zoom).
        const auto feeds = FeedService();
        AddPTZMenu(settings, feeds && feeds->IsPTZAvailable(0, true));
    }
    menu->addMenu(settings);

    WatchdogScope watchdog("AddAddCameraMenu", 0);
    auto* cameras = new QMenu(SettingsMenuText("Add Another Camera"), menu);
    cameras->setStyleSheet(qApp->styleSheet());
    std::vector<CameraInfo_t> list;
    int selected = -1;
    if (auto feeds = FeedService()) feeds->ListCameras(list, selected);
    for (size_t i = 0; i < list.size(); ++i) {
        if (i >= kMaxCamerasInMenu) {
            ZUMI_ASSERT(0 && "There are more than N=16 cameras, only showing first 16 in Switch Camera menu");
            continue;
        }
        const CameraInfo_t& camera = list[i];
        const uint8_t feed = FindVideoDeviceByPath(camera.deviceId);
        std::string text = camera.name;
        if (feed == 0) {
            text = ::tr("[Main Cam] ", "Main camera tag") + camera.name;
        } else if (feed != kNoDeviceIndex) {
            const std::string label = GetVideoDeviceLabel(feed);
            text = label.empty() ? (ZumiFormat("[Aux Cam %1%] %2%") % int(feed) % camera.name).str()
                                 : (ZumiFormat("[%1%] %2%") % label % camera.name).str();
        }
        // Camera names come from the devices: '&' is a letter, not a shortcut mark.
        const QString shown = QString::fromStdString(text).replace('&', "&&");
        AddChoice(cameras, shown, feed != kNoDeviceIndex && IsVideoDeviceEnabled(feed), true,
                  [device = camera.deviceId] {
                      if (auto feeds = FeedService()) feeds->CreateAuxCameraFeed(device);
                  });
    }
    menu->addMenu(cameras);
}
