/*
 * Builds the three-tab settings page and keeps its General tab in step with the stored options.
 * Stored values travel to the check boxes in LoadGeneralSettings, which runs when the page is
 * shown on the General tab and when that tab is selected again. A user's change travels back
 * through the slot connected to that box, which writes it at once. Loading sets the boxes with
 * their signals blocked, so reading a value doesn't trigger the slot that saves it. The page also
 * reports its showing and hiding to the audio and video preview calls, and m_bShownToCore keeps
 * those reports in pairs.
 */
#include "Windows/settings/settings_widget.h"

#include "UIAbstraction/zumiUIAVSetup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <utility>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "Platform/Autostart.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "UIAbstraction/zumiUISettings.h"
#include "Windows/QtGUI/HorizontalWestTabWidget.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtWheellessComboBox.h"
#include "Windows/settings/audio_settings_widget.h"
#include "Windows/settings/auto_accept_option_widget.h"
#include "Windows/settings/pin_widget.h"
#include "Windows/settings/video_settings_widget.h"

namespace {
// The [theme="darkBlue"] selectors match a dynamic property that the constructor sets on the tab
// bar. The tab height given here is a starting value: the constructor appends a later rule that
// overrides it.
const char kTabStyle[] =
    "QTabBar::tab {\n\tfont-size: 11pt;\n\tborder: none;\n\tbackground: #F3F3F3;\n\tborder-radius: 6px;\n"
    "\tmin-height: 20px;\n\theight: 100px;\n\tpadding-left: 20px;\n\tpadding-right: 20px;\n\tpadding-top: 5px;\n"
    "\tpadding-bottom: 5px;\n}\nQTabBar::tab:hover { background: #EEEEEE; }\nQTabBar::tab:selected { background: #EAEAEA; }\n"
    "QTabBar::tab[theme=\"darkBlue\"] { background: #404040; color: white; }\n"
    "QTabBar::tab:hover[theme=\"darkBlue\"] { background: #505050; }\n"
    "QTabBar::tab:selected[theme=\"darkBlue\"] { background: #4A4A4A; }\n"
    "QTabWidget::pane { border: none; background: transparent; }\n* { font-size: 11pt; }";
const char kSnapshotButtonStyle[] =
    "QPushButton { background: #FDFDFD; border: 1px solid #D0D0D0; border-radius: 3px; padding-top: 3px;"
    " padding-bottom: 3px; }\nQPushButton:hover { background: #FFFFFF; }";
const char kThemeComboStyle[] =
    "QComboBox { background: white; }\nQComboBox[theme=\"darkBlue\"] { background: #202020; color: white; }\n"
    "QComboBox::drop-down[theme=\"darkBlue\"] { background: #999B96; }";

// The executable the desktop session starts: the running one.
std::string ProgramPath() { return GetProgramFolder() + "/zumi"; }

// The file system is asked, not the configuration, so an entry added or removed outside the
// program shows correctly. An empty path means that no place for the entry is known; that is
// logged and counts as absent.
bool AutostartEntryPresent() {
    const std::string path = zplat::AutostartEntryPath();
    if (path.empty()) {
        zumiLog("Couldn't open autolaunch registry key", 0);
        return false;
    }
    return QFileInfo::exists(QString::fromStdString(path));
}

// Sets a box without emitting stateChanged. Otherwise loading would run the slots, which save the
// configuration, rewrite the autostart entry or start and stop the share button. The earlier
// blocking state is put back instead of plain false, so a caller that had already blocked the box
// keeps it blocked.
void SetBox(QCheckBox* box, bool checked) {
    const bool blocked = box->blockSignals(true);
    box->setChecked(checked);
    box->blockSignals(blocked);
}
// The snapshot folder's path names the user's own folders, as the file system spells them:
// an ampersand in a folder's name is a letter on the button, not the mark of a shortcut.
QString FolderButtonText(const std::string& path) {
    // A folder named "R&D" becomes "R&&D" here and is drawn as "R&D". The result is for display
    // only; code that needs the path asks GetSnapshotsFolder again.
    return QString::fromStdString(path).replace('&', QStringLiteral("&&"));
}

}  // namespace

// The order of the steps matters: the widgets are made and filled first, then the signals are
// connected, then the texts are set, and only then are the tabs measured. The check boxes made
// here stay unchecked until showEvent loads their values. An empty `openWizard` leaves out the
// wizard's button.
SettingsWidget::SettingsWidget(QWidget* parent, std::function<void()> openWizard) : QWidget(parent) {
    setObjectName("settingsPage");
    setWindowTitle("Form");
    // A plain QWidget subclass doesn't paint a background given by a style sheet unless this
    // attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setContentsMargins(0, 15, 0, 0);
    horizontalLayout->addStretch(1);
    tabWidget = new QtHorizontalWestTabWidget(this);
    tabWidget->setObjectName("tabWidget");
    tabWidget->setStyleSheet(kTabStyle);
    horizontalLayout->addWidget(tabWidget, 100);
    horizontalLayout->addStretch(1);

    // General.
    tabGeneral = new QWidget;
    tabGeneral->setObjectName("tabGeneral");
    auto* generalRow = new QHBoxLayout(tabGeneral);
    generalRow->addStretch(1);
    auto* scrollArea = new QScrollArea(tabGeneral);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setStyleSheet("#scrollArea\n{\n\t\tbackground-color: transparent;\n}");
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    auto* contents = new QWidget;
    contents->setObjectName("scrollAreaWidgetContents");
    contents->setStyleSheet("#scrollAreaWidgetContents { background-color: transparent; }");
    auto* column = new QVBoxLayout(contents);
    column->setObjectName("verticalLayout_2");
    // Adds each box to the column as it is made, so the order of the calls below is the order on
    // the screen.
    const auto box = [&](const char* name) {
        auto* b = new QCheckBox(contents);
        b->setObjectName(name);
        column->addWidget(b);
        return b;
    };
    if (openWizard) {
        // The audio and camera set-up wizard stays one press away.
        auto* open = new QPushButton(tr("Audio and Camera Setup", "settings - set-up wizard entry"), contents);
        open->setObjectName("btnAVSetupWizard");
        column->addWidget(open, 0, Qt::AlignLeft);
        // The callback is moved into the connection, which keeps it alive as long as the button
        // needs it. The parameter must not be used after this point.
        connect(open, &QPushButton::clicked, this, [openWizard = std::move(openWizard)] {
            zumiLog("Settings page: audio and camera setup", 2);
            openWizard();
        });
    }
    chkStartZumiWhenComputerStarts = box("chkStartZumiWhenComputerStarts");
    chkShowNetworkWarnings = box("chkShowNetworkWarnings");
    chkMuteChatNotificationsWhenInCall = box("chkMuteChatNotificationsWhenInCall");
    chkMergeVideoWindows = box("chkMergeVideoWindows");
    autoAcceptWidget = new AutoAcceptOptionWidget(contents);
    autoAcceptWidget->setObjectName("autoAcceptWidget");
    column->addWidget(autoAcceptWidget);
    chkShowAppShareButton = box("chkShowAppShareButton");
    auto* pinRow = new QHBoxLayout;
    pinRow->setObjectName("horizontalLayout_4");
    pinWidget = new PinWidget(contents);
    pinWidget->setObjectName("pinWidget");
    pinRow->addWidget(pinWidget);
    pinRow->addStretch(1);
    column->addLayout(pinRow);
    pinWidget->setVisible(true);
    snapshotContainer = new QWidget(contents);
    snapshotContainer->setObjectName("snapshotContainer");
    auto* snapshotRow = new QHBoxLayout(snapshotContainer);
    snapshotRow->setContentsMargins(0, 0, 0, 0);
    labSnapshotLocation = new QLabel("Snapshot Save Location:", snapshotContainer);
    labSnapshotLocation->setObjectName("labSnapshotLocation");
    snapshotLocation = new QPushButton("directoryLocation", snapshotContainer);
    snapshotLocation->setObjectName("snapshotLocation");
    snapshotLocation->setStyleSheet(kSnapshotButtonStyle);
    snapshotRow->addWidget(labSnapshotLocation);
    snapshotRow->addWidget(snapshotLocation, 1);
    column->addWidget(snapshotContainer);
    appearanceWidget = new QWidget(contents);
    appearanceWidget->setObjectName("appearanceWidget");
    auto* themeRow = new QHBoxLayout(appearanceWidget);
    themeRow->setContentsMargins(0, 0, 0, 0);
    labTheme = new QLabel(appearanceWidget);
    labTheme->setObjectName("labTheme");
    comboTheme = new QtWheellessComboBox(appearanceWidget);
    comboTheme->setObjectName("comboTheme");
    // Adding the first item moves the current index from -1 to 0. The combo box isn't connected
    // yet, so this doesn't store a theme or open the restart message.
    comboTheme->addItem("[Default]");
    comboTheme->setEnabled(false);
    comboTheme->setStyleSheet(kThemeComboStyle);
    themeRow->addWidget(labTheme);
    themeRow->addWidget(comboTheme, 1);
    column->addWidget(appearanceWidget);
    column->addStretch(1);
    // The scroll area takes ownership of the contents. They are handed over once their layout is
    // in place, as QScrollArea requires for them to be sized and shown properly.
    scrollArea->setWidget(contents);
    generalRow->addWidget(scrollArea, 100);
    generalRow->addStretch(1);
    // Tabs are added without text, and RetranslateTexts fills them in by index: 0 General, 1
    // Audio, 2 Video. Index 0 is also what showEvent and the currentChanged handler take for
    // General, so a new order of tabs means changing all of these.
    tabWidget->addTab(tabGeneral, QString());

    // Audio.
    tabAudio = new QWidget;
    tabAudio->setObjectName("tabAudio");
    auto* audioRow = new QHBoxLayout(tabAudio);
    audioRow->setContentsMargins(0, 0, 0, 0);
    audioRow->addSpacing(30);
    widget_5 = new AudioSettingsWidget(tabAudio);
    widget_5->setObjectName("widget_5");
    audioRow->addWidget(widget_5, 1);
    audioRow->addSpacing(30);
    tabWidget->addTab(tabAudio, QString());

    // Video.
    tabVideo = new QWidget;
    tabVideo->setObjectName("tabVideo");
    auto* videoRow = new QHBoxLayout(tabVideo);
    videoRow->addSpacing(52);
    panelCamera = new VideoSettingsWidget(tabVideo);
    panelCamera->setObjectName("panelCamera");
    panelCamera->setMinimumWidth(415);
    videoRow->addWidget(panelCamera, 1);
    videoRow->addSpacing(51);
    tabWidget->addTab(tabVideo, QString());
    tabWidget->setCurrentIndex(0);

    // Coming back to General reads the stored values again. The connection is made after the tabs
    // are added, because the first addTab itself emits currentChanged and would load the settings
    // in the middle of construction.
    connect(tabWidget, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0) LoadGeneralSettings();
    });
    // stateChanged also fires when code changes a box, not just on a click, so code that only
    // displays a stored value has to go through SetBox.
    connect(chkMergeVideoWindows, &QCheckBox::stateChanged, this, &SettingsWidget::p_OnMergeVideoWindows);
    connect(chkMuteChatNotificationsWhenInCall, &QCheckBox::stateChanged, this, &SettingsWidget::p_OnMuteChatNotifications);
    connect(chkShowNetworkWarnings, &QCheckBox::stateChanged, this, &SettingsWidget::p_OnShowNetworkWarnings);
    connect(chkStartZumiWhenComputerStarts, &QCheckBox::stateChanged, this, &SettingsWidget::p_OnStartWhenComputerStarts);
    connect(chkShowAppShareButton, &QCheckBox::stateChanged, this, &SettingsWidget::p_OnShowAppShareButton);
    connect(comboTheme, &QComboBox::currentIndexChanged, this, &SettingsWidget::p_OnComboThemeIndexChanged);
    connect(snapshotLocation, &QPushButton::clicked, this, &SettingsWidget::ChooseSnapshotFolder);

    // In a right-to-left layout the leading edge is the right one. Either the page's own direction
    // or the application's is enough to move the tabs there.
    if (layoutDirection() == Qt::RightToLeft || QApplication::layoutDirection() == Qt::RightToLeft)
        tabWidget->setTabPosition(QTabWidget::East);
    // Must come before the tabs are measured below: until now their texts are empty.
    RetranslateTexts();

    // Qt doesn't evaluate style sheet selectors again when a dynamic property changes. The widgets
    // are therefore polished anew after "theme" is set, or the darkBlue rules might not take
    // effect.
    const QString theme = QString::fromStdString(UIThemeName());
    tabWidget->tabBar()->setProperty("theme", theme);
    tabWidget->tabBar()->style()->polish(tabWidget->tabBar());
    comboTheme->setProperty("theme", theme);
    comboTheme->style()->unpolish(comboTheme);
    comboTheme->style()->polish(comboTheme);

    // The theme row is built and styled in full but kept out of sight, and its combo box is
    // disabled as well.
    appearanceWidget->hide();

    // Every tab as high as the widest text needs, plus room around it.
    const QFontMetrics metrics(tabGeneral->font());
    int widest = 0;
    for (int i = 0; i < tabWidget->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(tabWidget->tabText(i)));
    // If the widest text takes 60 pixels, the appended rule reads "height: 110px". It has the same
    // selector as the rule in kTabStyle and comes later, so it wins over the 100px there.
    const int tabSize = tabWidget->count() ? widest + 50 : 50;
    tabWidget->setStyleSheet(tabWidget->styleSheet() + "\nQTabBar::tab { height: " + QString::number(tabSize) + "px; }");

    // Read once, at construction: a later change of this setting shows only on a newly built page.
    if (ZumiRuntimeSettings::Instance().disableSnapshot) snapshotContainer->hide();
}

// A page destroyed while visible still owes the preview its pageHidden call. The base destructor
// can't deliver it through hideEvent, since the override is out of reach by then. After an
// ordinary hide the flag is already false, so nothing is reported twice.
SettingsWidget::~SettingsWidget() {
    if (m_bShownToCore)
        if (const auto hidden = zumiUI::AVSetupSettingsPreview::Get().pageHidden) hidden();
}

// Show events can come again for a page already reported, so the values are reloaded each time
// while pageShown is called once until the next hide.
void SettingsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (tabWidget->currentIndex() == 0) LoadGeneralSettings();
    // The page is the program's audio and video settings window.
    if (m_bShownToCore) return;
    // Set before the call, so a further show event raised from inside it finds the page already
    // reported.
    m_bShownToCore = true;
    if (const auto shown = zumiUI::AVSetupSettingsPreview::Get().pageShown) shown();
}

// The counterpart of showEvent: a hide that follows no reported show is ignored, and clearing the
// flag lets the next show be reported again.
void SettingsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!m_bShownToCore) return;
    m_bShownToCore = false;
    if (const auto hidden = zumiUI::AVSetupSettingsPreview::Get().pageHidden) hidden();
}

// Sets every text that depends on the language. The tab pages keep their names as window titles,
// and the tab bar copies them from there.
void SettingsWidget::RetranslateTexts() {
    tabGeneral->setWindowTitle(tr("General", "general tab tittle of settings"));
    tabAudio->setWindowTitle(tr("Audio", "audio tab tittle of settings"));
    tabVideo->setWindowTitle(tr("Video", "video tab tittle of settings"));
    tabWidget->setTabText(0, tabGeneral->windowTitle());
    tabWidget->setTabText(1, tabAudio->windowTitle());
    tabWidget->setTabText(2, tabVideo->windowTitle());
    QString start = tr("Start Zumi when computer starts", "start zumi when computer starts - settings option checkbox text");
    // The application's name is put in after translation, so a translated text has to keep the
    // word "Zumi" as it stands for the replacement to find it.
    start.replace("Zumi", QCoreApplication::applicationName());
    chkStartZumiWhenComputerStarts->setText(start);
    chkShowNetworkWarnings->setText(tr("Show network warnings", "show network warnings - settings option checkbox text"));
    chkMuteChatNotificationsWhenInCall->setText(
        tr("Mute chat notifications when in call", "mute chat notifications when in call - settings option checkbox text"));
    chkMergeVideoWindows->setText(tr("Merge video windows", "merge video windows - settings option checkbox text"));
    chkShowAppShareButton->setText(tr("Always show 'Share' button on active windows to share an application", ""));
    labTheme->setText(tr("Appearance:", "User interface appearance or theme"));
}

// Values are copied out under each store's lock and shown after it is released, so no lock is held
// while widgets are updated. The two stores are locked one after the other, not together.
void SettingsWidget::LoadGeneralSettings() {
    ZumiConfig& config = ZumiConfig::Instance();
    bool merge, suppress, share;
    {
        std::lock_guard g(config.lock);
        merge = config.mergeVideoWindows;
        suppress = config.suppressNetworkConditionsWarningV2;
        share = config.showFloatingAppshareButton;
    }
    bool mute;
    {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard g(user.lock);
        mute = user.muteAlertsInCall;
    }
    SetBox(chkMergeVideoWindows, merge);
    SetBox(chkMuteChatNotificationsWhenInCall, mute);
    // The stored flag has the opposite sense: suppress = true shows as an unchecked box.
    // p_OnShowNetworkWarnings inverts it back.
    SetBox(chkShowNetworkWarnings, !suppress);
    SetBox(chkStartZumiWhenComputerStarts, AutostartEntryPresent());
    SetBox(chkShowAppShareButton, share);
    snapshotLocation->setText(FolderButtonText(GetSnapshotsFolder()));
}

// The value is changed and saved within one hold of the lock, so other code that takes the lock
// can't alter the settings between the two steps. The other slots that save settings follow the
// same pattern.
void SettingsWidget::p_OnMergeVideoWindows(int state) {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    config.mergeVideoWindows = state == Qt::Checked;
    config.Save();
}

void SettingsWidget::p_OnMuteChatNotifications(int state) {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard g(user.lock);
    user.muteAlertsInCall = state == Qt::Checked;
    user.Save();
}

void SettingsWidget::p_OnShowNetworkWarnings(int state) {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    config.suppressNetworkConditionsWarningV2 = state != Qt::Checked;
    // The runtime copy is changed together with the stored one, so the two agree without a
    // restart.
    ZumiRuntimeSettings::Instance().suppressNetworkConditionsWarning = state != Qt::Checked;
    config.Save();
}

// The choice is kept as the autostart entry itself, with no flag in the configuration. If the
// change fails, the box stays as clicked until the next load looks for the entry again.
void SettingsWidget::p_OnStartWhenComputerStarts(int state) {
    const zplat::AutostartStatus status =
        state == Qt::Checked ? zplat::SetAutoLaunchOn(ProgramPath()) : zplat::SetAutoLaunchOff();
    // NotPresent counts as success: switching off an entry that doesn't exist leaves things as the
    // user wanted.
    if (status != zplat::AutostartStatus::Ok && status != zplat::AutostartStatus::NotPresent)
        zumiLog("Settings: start at login could not be " + std::string(state == Qt::Checked ? "set" : "removed"), 1);
}

// The choice is stored whether or not a meeting is running, and the lock is released before any
// outside call is made.
void SettingsWidget::p_OnShowAppShareButton(int state) {
    const bool show = state == Qt::Checked;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        config.showFloatingAppshareButton = show;
        config.Save();
    }
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    const bool running = meeting && meeting->GetMeetingUserCounts().running != 0;
    const zumiUI::SettingsCalls calls = zumiUI::SettingsCalls::Get();
    // The button starts only when it is wanted and a meeting is running. Checked with a running
    // count of 1 calls start; checked with a count of 0, or unchecked, calls stop. The reference
    // points into the local copy `calls`, which must outlive it.
    const auto& call = show && running ? calls.startShareButton : calls.stopShareButton;
    if (ZumiPresentOrLogOnce(static_cast<bool>(call), show && running ? "AppShare::StartShareButton" : "AppShare::StopShareButton"))
        call();
}

void SettingsWidget::ChooseSnapshotFolder() {
    const QString start = QString::fromStdString(GetSnapshotsFolder());
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, QString(), start, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, and the stored folder stays as it was.
    if (chosen.isEmpty()) return;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        config.SnapshotLocation = chosen.toStdString();
        config.Save();
    }
    // The button shows the folder that the program now reports, read back after saving, and not
    // the dialog's answer.
    snapshotLocation->setText(FolderButtonText(GetSnapshotsFolder()));
}

// The position in the list decides, not the item's text: 0 stores "lightBlue" and 1 stores
// "darkBlue". Any other index stores no theme.
void SettingsWidget::p_OnComboThemeIndexChanged(int index) {
    if (index == 0 || index == 1) ZumiConfig::Instance().SetUiTheme(index == 0 ? "lightBlue" : "darkBlue");
    QMessageBox::information(nullptr, QString(),
                             tr("The application needs to be restarted for the new UI theme to take effect", ""));
}
