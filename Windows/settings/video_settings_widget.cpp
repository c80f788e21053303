/*
 * Builds the video settings page: a section for the main camera, which is feed 0, and one for each
 * extra camera feed known from the settings. A control's change goes out as a task on the global
 * sequential queue, tagged with the origin of the widget that made it. The feed service's change
 * signals come back through zero timers or Qt signals to the page's thread, where a widget skips
 * changes carrying its own origin and otherwise reloads from the stored settings. Controls are
 * loaded with their signals blocked, so that loading is not taken for a user's edit. Previews
 * start when a widget is shown and stop when it is hidden.
 */
#include "Windows/settings/video_settings_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <typeindex>
#include <utility>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoDeviceMonitor.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoPreview.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/QtGUI/CheckBoxCustom.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtWheellessComboBox.h"
#include "Windows/avsetup/AVSetupVideoWidget.h"

namespace {
// The selectors go by object name, so a row gets its frame only if its name is one of these four.
// The dark variants depend on the dynamic property "theme" that Themed sets.
const char kContainerStyle[] =
    "QWidget#containerMicrophone, QWidget#containerResolution, QWidget#containerFPS, QWidget#containerAllowRemote "
    "{ border: 1px solid #E3E3E3; background: #FBFBFB; }\n"
    "QWidget#containerMicrophone[theme=\"darkBlue\"], QWidget#containerResolution[theme=\"darkBlue\"], "
    "QWidget#containerFPS[theme=\"darkBlue\"], QWidget#containerAllowRemote[theme=\"darkBlue\"] { background: #404040; }";
const char kAddCameraStyle[] =
    "QPushButton { background: #FDFDFD; border: 1px solid #D0D0D0; border-radius: 5px; padding: 5px; }\n"
    "QPushButton:hover { background: #E0EEF9; border: 1px solid #006BBE; }\n"
    "QPushButton[theme=\"darkBlue\"] { background: #404040; color: white; }";

bool FullHdRun() { return ZumiCommandLine().fullHd; }

// Qt does not re-evaluate property selectors when a dynamic property changes. Taking the style off
// and putting it on again makes the rules for the new theme apply.
void Themed(QWidget* w) {
    w->setProperty("theme", QString::fromStdString(UIThemeName()));
    w->style()->unpolish(w);
    w->style()->polish(w);
}

// Without an installed list function the result is an empty list and -1, which callers treat the
// same as a computer without cameras.
void ListCameras(std::vector<CameraInfo_t>& cameras, int& selected) {
    cameras.clear();
    selected = -1;
    if (const auto list = zumiUI::AVSetupCameras::Get().listCameras) list(cameras, selected);
}

// A titled row of a setting: name and description on the left, the control on the right.
QWidget* SettingRow(const char* name, const QString& title, const QString& description, QWidget* control,
                    QWidget* extra, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    // Lets a plain QWidget draw the border and background that its style sheet describes.
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(kContainerStyle);
    auto* row = new QHBoxLayout(box);
    auto* texts = new QVBoxLayout;
    auto* labTitle = new QLabel(title, box);
    auto* labDescription = new QLabel(description, box);
    QFont small = labDescription->font();
    small.setPointSize(8);
    labDescription->setFont(small);
    texts->addWidget(labTitle);
    texts->addWidget(labDescription);
    row->addLayout(texts, 1);
    if (extra) row->addWidget(extra);
    // Callers may create the control without a parent; from here on the box owns it and deletes
    // it.
    control->setParent(box);
    row->addWidget(control);
    Themed(box);
    return box;
}

// Tasks of the sequential queue run in the order they were submitted, so of two quick changes the
// later one wins. The service is looked up when the task runs, and the work is dropped if there is
// none by then. The task can outlive the widget that queued it, so `work` should capture plain
// values such as feed, value and origin, not the widget.
void RunOnFeeds(const char* name, std::function<void(ZumiVideoFeedService&)> work) {
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), name).submit([work = std::move(work)] {
        if (auto feeds = ZumiVideoFeedService::Instance()) work(*feeds);
    });
}

// An extra camera's picture no longer drawn into a section's window (queued like its start, so
// the two keep their order).
void StopAuxPreview(FeedID_t feed, int window) {
    // Feed and window number are captured by value, so the task can still run after the section
    // that queued it has been destroyed.
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "SettingsAuxPreviewStop").submit([feed, window] {
        if (auto previews = ZumiVideoPreviewService::Instance()) previews->StopPreview(feed, window);
    });
}

// The extra camera feeds stored in the settings, in ascending order.
std::vector<FeedID_t> StoredAuxFeeds() {
    std::vector<FeedID_t> ids;
    // The counter is wider than a feed number, so the loop would end even with a limit of 255,
    // where an 8-bit counter would wrap to 0.
    for (unsigned id = 1; id <= ZumiVideoFeedService::kMaxAuxFeed; ++id)
        if (HasVideoDeviceSettings(uint8_t(id))) ids.push_back(FeedID_t(id));
    return ids;
}
}  // namespace

// The result is untyped: the caller must cast it to the same interface it asked for. Any other
// type gets null.
void* SettingsDummyWindow::QueryInterface(const std::type_index& type) {
    return type == std::type_index(typeid(IUIVideoPlayer)) ? player_ : nullptr;
}

// The list runs from best to worst while the quality numbers rise, hence the subtraction. Quality
// 3 is row 0 in a normal run and row 1 in a full HD run. A quality outside the range, such as 4 in
// a normal run, falls back to the best row offered.
int ResolutionPresetIndex(int quality, bool fullHd) {
    const int top = fullHd ? 4 : 3;
    if (quality < 0 || quality > top) return 0;
    return top - quality;
}

// The order of the rows must match ResolutionPresetIndex, and each row carries its quality number
// as data, which the change handlers read back. Signals stay blocked because clearing and
// refilling moves the current row, which would otherwise be sent to the service as a new choice.
// The earlier blocking state is restored, so a caller that had already blocked the box keeps it
// blocked.
void FillResolutionPresets(QComboBox* combo, int storedQuality) {
    const bool blocked = combo->blockSignals(true);
    combo->clear();
    if (FullHdRun()) combo->addItem(QObject::tr("Full HD 1080p"), 4);
    combo->addItem(QObject::tr("HD 720p"), 3);
    combo->addItem(QObject::tr("Standard 480p"), 2);
    combo->addItem(QObject::tr("Medium 240p"), 1);
    combo->addItem(QObject::tr("Low 120p"), 0);
    combo->setCurrentIndex(ResolutionPresetIndex(storedQuality, FullHdRun()));
    combo->blockSignals(blocked);
}

VideoSettingsWidget::VideoSettingsWidget(QWidget* parent) : QWidget(parent) {
    // Signals emitted on another thread reach the page through queued connections, and Qt has to
    // know these argument types by name to carry them.
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::vector<CameraInfo_t>>("std::vector<CameraInfo_t>");
    qRegisterMetaType<FeedID_t>("FeedID_t");
    setObjectName("VideoSettingsWidget");
    setWindowTitle("Form");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName("scrollArea");
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    auto* contents = new QWidget;
    contents->setObjectName("scrollAreaWidgetContents");
    sectionsLayout_ = new QVBoxLayout(contents);
    sectionsLayout_->setObjectName("verticalLayout_4");
    auto* containerMainCamera = new QWidget(contents);
    containerMainCamera->setObjectName("containerMainCamera");
    auto* column = new QVBoxLayout(containerMainCamera);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("Camera", "camera section header - video settings"), containerMainCamera);
    title->setObjectName("labCamera");
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(11);
    title->setFont(bold);
    column->addWidget(title);

    auto* device = new QHBoxLayout;
    auto* labCamDev = new QLabel(tr("Device", "device selection - settings"), containerMainCamera);
    labCamDev->setObjectName("labCamDev");
    device->addWidget(labCamDev);
    comboCamera_ = new QtWheellessComboBox(containerMainCamera);
    comboCamera_->setObjectName("comboCamera");
    comboCamera_->setView(new QListView(comboCamera_));
    // Placeholder shown until showEvent fills the list; the disabled box cannot be changed
    // meanwhile.
    comboCamera_->addItem(tr("Initializing...", "initializing devices text of device selection combo box - settings"));
    comboCamera_->setEnabled(false);
    device->addWidget(comboCamera_, 1);
    column->addLayout(device);

    videoWidget_ = new AVSetupVideoWidget(containerMainCamera);
    videoWidget_->setObjectName("videoWidget");
    videoWidget_->setFixedSize(320, 240);
    column->addWidget(videoWidget_, 0, Qt::AlignLeft);
    labVideoStatusMsg_ = new QLabel(containerMainCamera);
    labVideoStatusMsg_->setObjectName("labVideoStatusMsg");
    labVideoStatusMsg_->setWordWrap(true);
    labVideoStatusMsg_->hide();
    column->addWidget(labVideoStatusMsg_);

    // Made without a parent because SettingRow hands it to its box.
    comboResolution_ = new QtWheellessComboBox;
    comboResolution_->setObjectName("comboResolution");
    comboResolution_->setMinimumWidth(90);
    column->addWidget(SettingRow("containerResolution", tr("Resolution", ""), tr("Resolution of video", ""),
                                 comboResolution_, nullptr, containerMainCamera));
    sliderFPS_ = new QSlider(Qt::Horizontal);
    sliderFPS_->setObjectName("sliderFPS");
    labSelectedFPS_ = new QLabel("60");
    labSelectedFPS_->setObjectName("labSelectedFPS");
    column->addWidget(SettingRow("containerFPS", tr("Frame rate", "camera frame rate option - video settings"),
                                 tr("Frames per second", ""), sliderFPS_, labSelectedFPS_, containerMainCamera));
    mirror_ = new CheckBoxCustom(containerMainCamera);
    mirror_->setObjectName("chkMirror");
    mirror_->labText->setText(tr("Mirror", "camera mirror option - video settings"));
    mirror_->labDescription->setText(tr("Whether to mirror this video locally", "camera mirror option description - video settings"));
    mirror_->chkBox->blockSignals(true);
    // Feed 0 stands for the main camera throughout this page; extra cameras are numbered from 1.
    mirror_->chkBox->setChecked(IsVideoDeviceMirrored(0));
    mirror_->chkBox->blockSignals(false);
    column->addWidget(mirror_);
    sectionsLayout_->addWidget(containerMainCamera);

    btnAddCamera_ = new QPushButton(tr("Add Camera", ""), contents);
    btnAddCamera_->setObjectName("btnAddCamera");
    btnAddCamera_->setIcon(QIcon(":/images/images/addressbook/add.svg"));
    btnAddCamera_->setIconSize(QSize(20, 20));
    btnAddCamera_->setStyleSheet(kAddCameraStyle);
    Themed(btnAddCamera_);
    sectionsLayout_->addWidget(btnAddCamera_, 0, Qt::AlignLeft);
    // The stretch takes up the spare height below the button. p_AddSection inserts by position
    // between the main camera at index 0 and the button, so anything added ahead of them here
    // would shift its arithmetic.
    sectionsLayout_->addStretch(1);
    scrollArea_->setWidget(contents);
    outer->addWidget(scrollArea_);

    // Gives the picture widget a window number that the preview code can draw to. The destructor
    // deletes it explicitly.
    previewWindow_ = new SettingsDummyWindow(videoWidget_);
    connect(mirror_, &CheckBoxCustom::stateChanged, this, [this](int state) {
        const bool on = state == Qt::Checked;
        // The origin is read here on the page's thread and travels with the change. When the
        // service reports the change back, p_UpdateSettingsUI recognises it and leaves the
        // controls alone.
        const int origin = Origin();
        RunOnFeeds("SettingsMirror", [on, origin](ZumiVideoFeedService& f) { f.SetCameraFeedMirror(0, on, origin); });
    });
    connect(comboCamera_, &QComboBox::currentIndexChanged, this, &VideoSettingsWidget::p_OnComboCameraIndexChanged);
    connect(btnAddCamera_, &QPushButton::clicked, this, &VideoSettingsWidget::p_OnBtnAddCamera);
    // These signals are connected to the page's own slots so that an emit from another thread is
    // queued to the page's thread, while an emit on that thread calls the slot directly.
    connect(this, &VideoSettingsWidget::OnAuxCameraFeedAdded, this, &VideoSettingsWidget::p_OnAuxCameraFeedAdded);
    connect(this, &VideoSettingsWidget::OnAuxCameraFeedRemoved, this, &VideoSettingsWidget::p_OnAuxCameraFeedRemoved);
    connect(this, &VideoSettingsWidget::OnStartChanging, this, &VideoSettingsWidget::p_OnStartChanging);
    connect(this, &VideoSettingsWidget::OnReceiveFrame, this, &VideoSettingsWidget::p_OnReceiveFrame);
    connect(this, &VideoSettingsWidget::OnChangeFailed, this, &VideoSettingsWidget::p_OnChangeFailed);

    connect(comboResolution_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const int quality = comboResolution_->itemData(index).toInt();
        const int origin = Origin();
        RunOnFeeds("SettingsResolution",
                   [quality, origin](ZumiVideoFeedService& f) { f.SetCameraFeedResolutionQuality(0, quality, origin); });
    });
    // The handler above is already connected; the fill blocks the box's signals, so showing the
    // stored quality does not send it back to the service.
    FillResolutionPresets(comboResolution_, GetVideoDeviceResolutionQuality(0));
    connect(sliderFPS_, &QSlider::valueChanged, this, [this](int v) {
        labSelectedFPS_->setNum(v);
        const int origin = Origin();
        RunOnFeeds("SettingsFrameRate", [v, origin](ZumiVideoFeedService& f) { f.SetCameraFeedFPS(0, v, origin); });
    });
    // A new slider stands at 0, so setRange(1, 60) itself moves it to 1. With the handler
    // connected above, that step would be sent to the service as a frame rate of 1 before the
    // stored value had been loaded.
    sliderFPS_->blockSignals(true);
    sliderFPS_->setRange(1, 60);
    sliderFPS_->setValue(GetVideoDeviceFPS(0));
    sliderFPS_->blockSignals(false);
    // The blocked signal did not update the label. It takes the slider's value rather than the
    // stored one, so a stored 75 reads 60, as the slider shows.
    labSelectedFPS_->setNum(sliderFPS_->value());
    Themed(comboCamera_);
    Themed(comboResolution_);

    // Cameras plugged in or taken out refresh every list of the page.
    if (!ZumiCommandLine().noVideo)
        if (auto monitor = CVideoDeviceMonitorChangeService::Instance()) {
            QPointer<VideoSettingsWidget> self(this);
            const auto refresh = [self](ZumiCallbackEvent*) {
                // The page as context object moves the refresh to the page's thread and drops it
                // if the page is destroyed first. The list is therefore rebuilt from the event
                // loop, not inside the monitor's callback.
                QTimer::singleShot(0, self.data(), [self] {
                    if (self) self->p_RefreshAllCameraLists();
                });
            };
            // `this` is the key under which the destructor takes both subscriptions back.
            monitor->Events().Subscribe(0, this, refresh);
            monitor->Events().Subscribe(1, this, refresh);
        }
    if (auto feeds = ZumiVideoFeedService::Instance()) {
        QPointer<VideoSettingsWidget> self(this);
        // Both setting signals share this path. It carries just the feed and the origin, because
        // p_UpdateSettingsUI reads the current values from the settings when it runs.
        const auto schedule = [self](FeedID_t feed, int origin) {
            // Runs on the thread that changed the setting, under the signal's lock.
            QTimer::singleShot(0, self.data(), [self, feed, origin] {
                if (self) self->p_UpdateSettingsUI(feed, origin);
            });
            return true;
        };
        settingsChanged_ = feeds->CameraFeedSettingsChanged.Connect(schedule);
        // The string in the middle is dropped: the update lists the cameras afresh.
        cameraSwitched_ = feeds->CameraFeedCameraChanged.Connect(
            [schedule](unsigned char feed, std::string, int origin) { return schedule(feed, origin); });
        // No widget is touched in this callback. The emit hands over to p_OnAuxCameraFeedAdded, on
        // the page's thread if the callback runs on another.
        auxAdded_ = feeds->AuxCameraFeedAdded.Connect([self](unsigned char feed) {
            if (self) emit self->OnAuxCameraFeedAdded(feed);
            return true;
        });
        auxRemoved_ = feeds->AuxCameraFeedRemoved.Connect([self](unsigned char feed) {
            if (self) emit self->OnAuxCameraFeedRemoved(feed);
            return true;
        });
    }
}

// The sources of callbacks are cut off first, and the preview window goes last. Extra camera
// sections are child widgets, so Qt destroys them after this body and they clean up their own
// previews.
VideoSettingsWidget::~VideoSettingsWidget() {
    if (auto monitor = CVideoDeviceMonitorChangeService::Instance()) monitor->Events().Unsubscribe(this);
    settingsChanged_.Disconnect();
    auxAdded_.Disconnect();
    auxRemoved_.Disconnect();
    cameraSwitched_.Disconnect();
    delete previewWindow_;
}

int VideoSettingsWidget::PreviewWindowId() const { return previewWindow_->WindowId(); }

// The list comes before the preview because p_OnStartChanging looks at cameras_ to decide whether
// to show "Connecting...". Showing the page again is harmless for the sections: p_AddSection skips
// feeds that already have one and adds those stored since.
void VideoSettingsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    p_UpdateCamerasComboList();
    if (const auto start = zumiUI::AVSetupSettingsPreview::Get().start) start(PreviewWindowId());
    for (FeedID_t id : StoredAuxFeeds()) p_AddSection(id);
}

// Stops the main camera's preview alone; visible sections get hide events of their own from Qt and
// stop theirs there.
void VideoSettingsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (const auto stop = zumiUI::AVSetupSettingsPreview::Get().stop) stop(PreviewWindowId());
}

void VideoSettingsWidget::p_OnStartChanging() {
    videoWidget_->blanked = true;
    videoWidget_->update();
    // Without a camera nothing connects: the page keeps saying there is none.
    if (cameras_.empty()) return;
    labVideoStatusMsg_->setStyleSheet("color: black;");
    labVideoStatusMsg_->setText("Connecting...");
    labVideoStatusMsg_->show();
    videoWidget_->blanked = true;
    videoWidget_->update();
}

// A frame is the proof that the camera works, so it removes whatever status stood there, be it
// "Connecting..." or an error, and lets the picture be drawn again.
void VideoSettingsWidget::p_OnReceiveFrame() {
    labVideoStatusMsg_->hide();
    videoWidget_->blanked = false;
    videoWidget_->update();
}

// The picture is blanked as well, so the last frame of the previous camera does not stay beside
// the error text.
void VideoSettingsWidget::p_OnChangeFailed(std::string str) {
    labVideoStatusMsg_->setStyleSheet("color: red;");
    labVideoStatusMsg_->setText(QString::fromStdString(str));
    labVideoStatusMsg_->show();
    videoWidget_->blanked = true;
    videoWidget_->update();
}

// Keeps cameras_ and the box in step: row i stands for cameras_[i], which is how
// p_OnComboCameraIndexChanged finds the device. With no camera the box holds one text row while
// cameras_ is empty, so that row never passes the handler's range check. Signals are blocked
// because the rebuild moves the current row and would otherwise select a camera.
void VideoSettingsWidget::p_UpdateCamerasComboList() {
    int selected = -1;
    ListCameras(cameras_, selected);
    const bool blocked = comboCamera_->blockSignals(true);
    comboCamera_->clear();
    if (cameras_.empty()) {
        comboCamera_->addItem(tr("No camera"));
        comboCamera_->setEnabled(false);
        QString text = tr("No camera found on system.\n\nNote you can still use Zumi without a camera",
                          "av setup - no camera message");
        // Replaced after translation, so a translated text has to keep this word for the
        // application's name to appear.
        text.replace("Zumi", QCoreApplication::applicationName());
        labVideoStatusMsg_->setStyleSheet("color: black;");
        labVideoStatusMsg_->setText(text);
        labVideoStatusMsg_->show();
    } else {
        for (const CameraInfo_t& camera : cameras_) comboCamera_->addItem(QString::fromStdString(camera.name));
        // If the selected index is -1 or out of range, the box stays on its first row, which Qt
        // made current when it was added to the empty box.
        if (selected >= 0 && selected < comboCamera_->count()) comboCamera_->setCurrentIndex(selected);
        comboCamera_->setEnabled(true);
    }
    comboCamera_->blockSignals(blocked);
}

// Hands the chosen device to the preview hook; the change of the camera goes through there and not
// through RunOnFeeds. The sections then rebuild their lists, whether or not the index was valid.
void VideoSettingsWidget::p_OnComboCameraIndexChanged(int index) {
    if (index >= 0 && index < static_cast<int>(cameras_.size())) {
        zumiLog("Video settings: camera " + cameras_[static_cast<size_t>(index)].name, 2);
        if (const auto select = zumiUI::AVSetupSettingsPreview::Get().selectCamera)
            select(cameras_[static_cast<size_t>(index)].deviceId);
    }
    for (auto& [id, section] : sections_) section->UpdateCamerasComboList();
}

void VideoSettingsWidget::p_RefreshAllCameraLists() {
    for (auto& [id, section] : sections_) section->UpdateCamerasComboList();
    p_UpdateCamerasComboList();
}

// The new feed is written to the settings before anyone is told, so listeners find it there. The
// service's signal can reach this page too, and the direct call at the end covers a run without
// the service. Handling the feed twice makes no second section, because p_AddSection checks for an
// existing one.
void VideoSettingsWidget::p_OnBtnAddCamera() {
    const std::vector<FeedID_t> stored = StoredAuxFeeds();
    FeedID_t id = 1;
    // Finds the lowest free number, which relies on the ascending order of the list: with 1, 2 and
    // 4 stored, id steps to 2, then 3, and 4 does not match, so 3 is used.
    for (FeedID_t used : stored)
        if (used == id) ++id;
    if (id > ZumiVideoFeedService::kMaxAuxFeed) return;
    AddVideoDevice(id);
    CopyUserVideoSettingsToGlobal();
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->AuxCameraFeedAdded.Emit(id);
    p_OnAuxCameraFeedAdded(id);
}

void VideoSettingsWidget::p_OnAuxCameraFeedAdded(FeedID_t feedId) {
    p_AddSection(feedId);
    QPointer<VideoSettingsWidget> self(this);
    // The delay gives the layout time to place the new section; before that its position is not
    // known and scrolling to it would miss. The section is looked up again by number, since it may
    // have been removed in the meantime.
    QTimer::singleShot(150, this, [self, feedId] {
        if (!self) return;
        auto it = self->sections_.find(feedId);
        if (it != self->sections_.end()) self->scrollArea_->ensureWidgetVisible(it->second, 50, 50);
    });
}

// Can be called repeatedly for the same feed. Feed 0 is refused because the main camera has its
// fixed section at the top.
void VideoSettingsWidget::p_AddSection(FeedID_t feedId) {
    if (feedId == 0) return;
    if (!sections_.count(feedId)) {
        auto* section = new CameraAuxSettingsWidget(feedId, scrollArea_->widget());
        sections_[feedId] = section;
        // Drops the map's pointer and leaves the deletion to the section, which schedules it
        // itself. If the service's removal signal has already taken the entry out, erasing by
        // number does nothing.
        connect(section, &CameraAuxSettingsWidget::OnRemoved, this, [this, feedId] {
            sections_.erase(feedId);
            btnAddCamera_->show();
        });
        connect(section, &CameraAuxSettingsWidget::OnSelectionChanged, this,
                [this] { QTimer::singleShot(0, this, [this] { p_RefreshAllCameraLists(); }); });
        // The size already counts the new section: the first goes to index 1, right behind the
        // main camera, the second to index 2, and the button moves down. Sections thus stand in
        // the order they were added, not by feed number.
        sectionsLayout_->insertWidget(static_cast<int>(sections_.size()), section);
    }
    if (sections_.size() > kMaxSections) btnAddCamera_->hide();
}

void VideoSettingsWidget::p_OnAuxCameraFeedRemoved(FeedID_t feedId) {
    auto it = sections_.find(feedId);
    if (it != sections_.end()) {
        // Deferred deletion, since this slot can be reached while one of the section's own
        // handlers, such as the click on Remove, is still running.
        it->second->deleteLater();
        sections_.erase(it);
    }
    btnAddCamera_->show();
}

// Changes with the widget's own origin are skipped because its controls already show them; loading
// them again could pull a slider back to an older value while it is being dragged. Origins are
// compared per widget, so a change made elsewhere to the same feed is still shown.
void VideoSettingsWidget::p_UpdateSettingsUI(FeedID_t feedId, int changeId) {
    if (feedId == 0) {
        if (changeId == Origin()) return;
        p_UpdateCamerasComboList();
        // The handlers behind these controls send what they receive to the service. Without the
        // blocking, showing someone else's change would send it out again under this page's
        // origin.
        const bool blocked = comboResolution_->blockSignals(true);
        comboResolution_->setCurrentIndex(ResolutionPresetIndex(GetVideoDeviceResolutionQuality(0), FullHdRun()));
        comboResolution_->blockSignals(blocked);
        sliderFPS_->blockSignals(true);
        sliderFPS_->setValue(GetVideoDeviceFPS(0));
        sliderFPS_->blockSignals(false);
        labSelectedFPS_->setNum(sliderFPS_->value());
        mirror_->chkBox->blockSignals(true);
        mirror_->chkBox->setChecked(IsVideoDeviceMirrored(0));
        mirror_->chkBox->blockSignals(false);
        return;
    }
    auto it = sections_.find(feedId);
    if (it == sections_.end() || changeId == it->second->Origin()) return;
    it->second->UpdateSettings();
}

// --- an extra camera -----------------------------------------------------------------------

CameraAuxSettingsWidget::CameraAuxSettingsWidget(FeedID_t feedId, QWidget* parent) : QWidget(parent), feedId_(feedId) {
    setObjectName(QString("CameraAuxSettingsWidget_%1").arg(feedId));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    auto* header = new QHBoxLayout;
    // The camera's name in meetings: one of the examination camera kinds, "-" for none.
    comboDeviceLabel_ = new QtWheellessComboBox(this);
    comboDeviceLabel_->setObjectName("comboDeviceLabel");
    comboDeviceLabel_->setMaxCount(50);
    // An editable box can show a text that is not one of its rows, which the display name often
    // needs. The line edit is read-only, so names come from the list, and it lets mouse events
    // through so that clicks reach the box and eventFilter.
    comboDeviceLabel_->setEditable(true);
    comboDeviceLabel_->setInsertPolicy(QComboBox::NoInsert);
    comboDeviceLabel_->lineEdit()->setReadOnly(true);
    comboDeviceLabel_->lineEdit()->setAttribute(Qt::WA_TransparentForMouseEvents);
    comboDeviceLabel_->lineEdit()->setMaxLength(50);
    comboDeviceLabel_->installEventFilter(this);
    QFont bold = comboDeviceLabel_->font();
    bold.setBold(true);
    comboDeviceLabel_->setFont(bold);
    comboDeviceLabel_->addItems({tr("Webcam", "Webcam"), tr("General Exam Cam", "General Exam camera"),
                                 tr("Otoscope", "Otoscope"), tr("Irisscope", "Irisscope"),
                                 tr("Dermatoscope", "Dermatoscope"), tr("Ultrasound", "Ultrasound"), "-"});
    ShowDisplayName();
    header->addWidget(comboDeviceLabel_, 1);
    btnRemove_ = new QPushButton(tr("Remove", "remove extra camera - video settings"), this);
    btnRemove_->setObjectName("btnRemoveCamera");
    header->addWidget(btnRemove_);
    column->addLayout(header);
    auto* previewRow = new QHBoxLayout;
    previewRow->addStretch(1);
    videoWidget_ = new AVSetupVideoWidget(this);
    videoWidget_->setObjectName("videoWidget");
    videoWidget_->setFixedSize(320, 240);
    previewRow->addWidget(videoWidget_);
    previewRow->addStretch(1);
    column->addLayout(previewRow);
    previewWindow_ = new SettingsDummyWindow(videoWidget_);
    auto* deviceRow = new QWidget(this);
    deviceRow->setObjectName("containerMicrophone");
    deviceRow->setAttribute(Qt::WA_StyledBackground);
    deviceRow->setStyleSheet(kContainerStyle);
    auto* device = new QHBoxLayout(deviceRow);
    auto* labCameraDevice = new QLabel(tr("Device", "device selection - settings"), deviceRow);
    labCameraDevice->setObjectName("labCameraDevice");
    device->addWidget(labCameraDevice);
    comboCamera_ = new QtWheellessComboBox(deviceRow);
    comboCamera_->setObjectName("comboCamera");
    comboCamera_->setView(new QListView(comboCamera_));
    device->addWidget(comboCamera_, 1);
    Themed(deviceRow);
    column->addWidget(deviceRow);
    enable_ = new CheckBoxCustom(this);
    enable_->setObjectName("chkEnable");
    enable_->labText->setText(tr("Enable", "enable aux camera"));
    enable_->labDescription->setText(tr("Whether this video feed is shown in meeting.", "enable aux camera description"));
    column->addWidget(enable_);
    comboResolution_ = new QtWheellessComboBox;
    comboResolution_->setObjectName("comboResolution");
    column->addWidget(SettingRow("containerResolution", tr("Resolution", ""), tr("Resolution of video", ""),
                                 comboResolution_, nullptr, this));
    sliderFPS_ = new QSlider(Qt::Horizontal);
    sliderFPS_->setObjectName("sliderFPS");
    sliderFPS_->setRange(1, 60);
    labSelectedFPS_ = new QLabel;
    column->addWidget(SettingRow("containerFPS", tr("Frame rate", "camera frame rate option - video settings"),
                                 tr("Frames per second", ""), sliderFPS_, labSelectedFPS_, this));
    comboAllowRemote_ = new QtWheellessComboBox;
    comboAllowRemote_->setObjectName("comboAllowRemote");
    comboAllowRemote_->addItem(tr("Don't Allow"), int(DisallowRemote));
    comboAllowRemote_->addItem(tr("Only Moderators", "Only Moderators"), int(ModeratorsOnly));
    comboAllowRemote_->addItem(tr("Everyone", "Everyone"), int(Everyone));
    // findData gives -1 for a permission that has no row; the lower bound of 0 then shows "Don't
    // Allow", the strictest choice.
    comboAllowRemote_->setCurrentIndex(std::max(0, comboAllowRemote_->findData(int(GetVideoDeviceRemotePermission(feedId)))));
    column->addWidget(SettingRow("containerAllowRemote", tr("Allow Remote", "allow remote control of shared desktop"),
                                 tr("Allow remote users to enable/disable this video feed", ""), comboAllowRemote_,
                                 nullptr, this));
    // Runs before the connections below, so loading the stored values triggers none of the
    // handlers.
    UpdateSettings();

    connect(comboDeviceLabel_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        const FeedID_t feed = feedId_;
        // The row "-" means no label and is stored as an empty string. Picking the name that is
        // already stored ends at the comparison, with nothing written and nobody notified.
        const std::string label = text == "-" ? std::string() : text.toStdString();
        if (label == GetVideoDeviceLabel(feed)) return;
        // Stored at once, so that the box shows the name it makes; the windows follow.
        SetVideoDeviceLabel(feed, label);
        RunOnFeeds("SettingsAuxLabel", [feed](ZumiVideoFeedService& f) { f.CameraFeedLabelChanged.Emit(feed, 0); });
    });
    // "-" has taken the label away: the camera is known by its default name again. A label
    // that another extra camera has too reads with this feed's number.
    connect(comboDeviceLabel_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) ShowDisplayName();
    });
    connect(comboAllowRemote_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const FeedID_t feed = feedId_;
        // The permission is stored right here; the queued task just announces it, so whoever hears
        // the signal finds the new value.
        SetVideoDeviceRemotePermission(feed, static_cast<RemotePermission>(comboAllowRemote_->itemData(index).toInt()));
        // The meeting's participants learn what they may switch now.
        RunOnFeeds("SettingsAuxRemote", [feed](ZumiVideoFeedService& f) { f.CameraFeedRemoteControlChanged.Emit(feed, 0); });
    });

    connect(comboCamera_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Rows match cameras_, including the header and unplugged entries that
        // UpdateCamerasComboList adds. A row without an entry is ignored.
        if (index < 0 || index >= static_cast<int>(cameras_.size())) return;
        const std::string device = cameras_[static_cast<size_t>(index)].deviceId;
        const FeedID_t feed = feedId_;
        // Kept at once, so that the lists the page refreshes now show the choice; a header
        // entry (no device) takes the camera away from the feed.
        SetVideoDevicePath(feed, device);
        SetVideoDeviceName(feed, device.empty() ? std::string() : cameras_[static_cast<size_t>(index)].name);
        CopyUserVideoSettingsToGlobal();
        // The service also takes the camera from another extra feed that had it.
        RunOnFeeds("SettingsAuxCamera", [feed, device](ZumiVideoFeedService& f) { f.SelectCamera(feed, device); });
        // The page answers by refreshing the camera lists of all its sections, which is why path
        // and name are stored above instead of in the queued task.
        emit OnSelectionChanged();
    });
    connect(enable_, &CheckBoxCustom::stateChanged, this, [this](int state) {
        const FeedID_t feed = feedId_;
        const int origin = Origin();
        const bool on = state == Qt::Checked;
        RunOnFeeds("SettingsAuxEnable", [feed, on, origin](ZumiVideoFeedService& f) { f.SetAuxCameraFeedEnabled(feed, on, origin); });
    });
    connect(comboResolution_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const FeedID_t feed = feedId_;
        const int origin = Origin(), quality = comboResolution_->itemData(index).toInt();
        RunOnFeeds("SettingsAuxResolution",
                   [feed, quality, origin](ZumiVideoFeedService& f) { f.SetCameraFeedResolutionQuality(feed, quality, origin); });
    });
    connect(sliderFPS_, &QSlider::valueChanged, this, [this](int v) {
        labSelectedFPS_->setNum(v);
        const FeedID_t feed = feedId_;
        const int origin = Origin();
        RunOnFeeds("SettingsAuxFrameRate", [feed, v, origin](ZumiVideoFeedService& f) { f.SetCameraFeedFPS(feed, v, origin); });
    });
    connect(btnRemove_, &QPushButton::clicked, this, [this] {
        const FeedID_t feed = feedId_;
        // The core forgets the feed first: whoever hears OnRemoved finds it gone.
        if (auto feeds = ZumiVideoFeedService::Instance())
            feeds->RemoveAuxCameraFeed(feed);
        else
            RemoveVideoDevice(feed);
        emit OnRemoved();
        // The click handler of a child button is still running, so the section may not be deleted
        // at once. The event loop does it after the handler has returned.
        deleteLater();
    });
}

// The stop is requested here as well as in hideEvent, so it does not depend on a hide event having
// come first. The window number is read while the preview window still exists.
CameraAuxSettingsWidget::~CameraAuxSettingsWidget() {
    StopAuxPreview(feedId_, PreviewWindowId());
    delete previewWindow_;
}

int CameraAuxSettingsWidget::PreviewWindowId() const { return previewWindow_->WindowId(); }

// Start and stop go through the same sequential queue: showing and then quickly hiding the section
// ends with the preview stopped, whatever the delay before the tasks run.
void CameraAuxSettingsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const FeedID_t feed = feedId_;
    const int window = PreviewWindowId();
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "SettingsAuxPreviewStart").submit([feed, window] {
        if (auto previews = ZumiVideoPreviewService::Instance()) previews->StartPreview(feed, window, false);
    });
}

void CameraAuxSettingsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    StopAuxPreview(feedId_, PreviewWindowId());
}

// Signals are blocked because setEditText would otherwise run the text handler and store the
// displayed name, which may be a default or carry the feed's number, as the user's label.
void CameraAuxSettingsWidget::ShowDisplayName() {
    const bool blocked = comboDeviceLabel_->blockSignals(true);
    // With no current row, picking the same name again still counts as a change of index. It also
    // clears the text, so the display name has to be set afterwards.
    comboDeviceLabel_->setCurrentIndex(-1);
    comboDeviceLabel_->setEditText(QString::fromStdString(GetAuxCameraDisplayName(feedId_)));
    // Shows a long name from its beginning instead of its end.
    comboDeviceLabel_->lineEdit()->setCursorPosition(0);
    comboDeviceLabel_->blockSignals(blocked);
}

// An editable box opens its list by itself only from the arrow; this makes a click on the text do
// it too. The release is consumed so that the box does not handle it again after the popup has
// opened.
bool CameraAuxSettingsWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == comboDeviceLabel_ && event->type() == QEvent::MouseButtonRelease) {
        comboDeviceLabel_->showPopup();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Lists the plugged cameras under a header row and selects the stored one. With A and B plugged in
// and B stored, the rows are header, A, B and row 2 is selected. With X stored but absent, they
// are X marked as unplugged, header, A, B and row 0 is selected. With nothing stored, row 0 is the
// header, which reads as a request to choose.
void CameraAuxSettingsWidget::UpdateCamerasComboList() {
    std::vector<CameraInfo_t> plugged;
    int ignored = -1;
    ListCameras(plugged, ignored);
    const std::string stored = GetVideoDevicePath(feedId_);
    // The entries of the list, with the device each stands for (none for a header).
    cameras_.clear();
    int selected = 0;
    const bool present = std::any_of(plugged.begin(), plugged.end(),
                                     [&](const CameraInfo_t& camera) { return camera.deviceId == stored; });
    // A stored camera that is not plugged in stays the choice, marked as such.
    if (!stored.empty() && !present) {
        const std::string name = GetVideoDeviceName(feedId_);
        // The camera's stored name is preferred; without one the device path is shown, so the row
        // is not blank.
        cameras_.push_back(
            {tr("(Unplugged) ", "referring to a device that is not plugged in").toStdString() + (name.empty() ? stored : name),
             stored});
    }
    if (!plugged.empty()) {
        cameras_.push_back({("---- " + tr("Select from list") + " ----").toStdString(), std::string()});
        for (const CameraInfo_t& camera : plugged) {
            // The size before the push is the row this camera is about to get, counting any
            // unplugged entry and the header above it.
            if (!stored.empty() && camera.deviceId == stored) selected = static_cast<int>(cameras_.size());
            cameras_.push_back(camera);
        }
    } else {
        cameras_.push_back(
            {("---- " + tr("No device. Plug in additional video device for selection") + " ----").toStdString(), std::string()});
    }
    // Refilling makes the first row current for a moment. If that reached the change handler, a
    // header row there would store an empty path and take the camera away from the feed.
    const bool blocked = comboCamera_->blockSignals(true);
    comboCamera_->clear();
    for (const CameraInfo_t& camera : cameras_) comboCamera_->addItem(QString::fromStdString(camera.name));
    comboCamera_->setCurrentIndex(selected);
    comboCamera_->setEnabled(true);
    comboCamera_->blockSignals(blocked);
    // Widens the popup to its longest entry, so camera names are readable even when the box itself
    // is narrow.
    comboCamera_->view()->setMinimumWidth(comboCamera_->view()->sizeHintForColumn(0));
}

// Loads the section from the stored settings, both at construction and when another origin changed
// the feed. The controls are muted while they are set, so the loaded values are not sent back to
// the service, and the frame rate label is therefore updated by hand.
void CameraAuxSettingsWidget::UpdateSettings() {
    UpdateCamerasComboList();
    FillResolutionPresets(comboResolution_, GetVideoDeviceResolutionQuality(feedId_));
    sliderFPS_->blockSignals(true);
    sliderFPS_->setValue(GetVideoDeviceFPS(feedId_));
    sliderFPS_->blockSignals(false);
    labSelectedFPS_->setNum(sliderFPS_->value());
    enable_->chkBox->blockSignals(true);
    enable_->chkBox->setChecked(IsVideoDeviceEnabled(feedId_));
    enable_->chkBox->blockSignals(false);
}
