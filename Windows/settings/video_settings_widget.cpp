#include "Windows/settings/video_settings_widget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>
#include <typeindex>
#include <utility>

#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/QtGUI/QtWheellessComboBox.h"
#include "Windows/avsetup/AVSetupVideoWidget.h"

void* SettingsDummyWindow::QueryInterface(const std::type_index& type) {
    return type == std::type_index(typeid(IUIVideoPlayer)) ? player_ : nullptr;
}

VideoSettingsWidget::VideoSettingsWidget(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::vector<CameraInfo_t>>("std::vector<CameraInfo_t>");
    setObjectName("VideoSettingsWidget");
    setWindowTitle("Form");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Camera", "camera section header - video settings"), this);
    title->setObjectName("labCamera");
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(11);
    title->setFont(bold);
    header->addWidget(title, 1);
    column->addLayout(header);

    auto* device = new QHBoxLayout;
    auto* labCamDev = new QLabel(tr("Device", "device selection - settings"), this);
    labCamDev->setObjectName("labCamDev");
    device->addWidget(labCamDev);
    comboCamera_ = new QtWheellessComboBox(this);
    comboCamera_->setObjectName("comboCamera");
    comboCamera_->setView(new QListView(comboCamera_));
    comboCamera_->addItem(tr("Initializing...", "initializing devices text of device selection combo box - settings"));
    comboCamera_->setEnabled(false);
    device->addWidget(comboCamera_, 1);
    column->addLayout(device);

    videoWidget_ = new AVSetupVideoWidget(this);
    videoWidget_->setObjectName("videoWidget");
    videoWidget_->setFixedSize(320, 240);
    column->addWidget(videoWidget_, 0, Qt::AlignLeft);
    labVideoStatusMsg_ = new QLabel(this);
    labVideoStatusMsg_->setObjectName("labVideoStatusMsg");
    labVideoStatusMsg_->setWordWrap(true);
    labVideoStatusMsg_->hide();
    column->addWidget(labVideoStatusMsg_);

    previewWindow_ = new SettingsDummyWindow(videoWidget_);
    connect(this, &VideoSettingsWidget::OnStartChanging, this, &VideoSettingsWidget::p_OnStartChanging);
    connect(this, &VideoSettingsWidget::OnReceiveFrame, this, &VideoSettingsWidget::p_OnReceiveFrame);
    connect(this, &VideoSettingsWidget::OnChangeFailed, this, &VideoSettingsWidget::p_OnChangeFailed);
    connect(comboCamera_, &QComboBox::currentIndexChanged, this, &VideoSettingsWidget::p_OnComboCameraIndexChanged);
}

VideoSettingsWidget::~VideoSettingsWidget() {
    delete previewWindow_;
}

int VideoSettingsWidget::PreviewWindowId() const { return previewWindow_->WindowId(); }

void VideoSettingsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    p_UpdateCamerasComboList();
    if (const auto start = zumiUI::AVSetupSettingsPreview::Get().start) start(PreviewWindowId());
}

void VideoSettingsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (const auto stop = zumiUI::AVSetupSettingsPreview::Get().stop) stop(PreviewWindowId());
}

void VideoSettingsWidget::p_OnStartChanging() {
    labVideoStatusMsg_->setStyleSheet("color: black;");
    labVideoStatusMsg_->setText("Connecting...");
    labVideoStatusMsg_->show();
    videoWidget_->blanked = true;
    videoWidget_->update();
}

void VideoSettingsWidget::p_OnReceiveFrame() {
    labVideoStatusMsg_->hide();
    videoWidget_->blanked = false;
    videoWidget_->update();
}

void VideoSettingsWidget::p_OnChangeFailed(std::string str) {
    labVideoStatusMsg_->setStyleSheet("color: red;");
    labVideoStatusMsg_->setText(QString::fromStdString(str));
    labVideoStatusMsg_->show();
    videoWidget_->blanked = true;
    videoWidget_->update();
}

void VideoSettingsWidget::p_UpdateCamerasComboList() {
    std::vector<CameraInfo_t> cameras;
    int selected = -1;
    if (const auto list = zumiUI::AVSetupCameras::Get().listCameras) list(cameras, selected);
    cameras_ = std::move(cameras);
    const bool blocked = comboCamera_->blockSignals(true);
    comboCamera_->clear();
    if (cameras_.empty()) {
        comboCamera_->addItem(tr("No camera"));
        comboCamera_->setEnabled(false);
        QString text = tr("No camera found on system.\n\nNote you can still use Zumi without a camera",
                          "av setup - no camera message");
        labVideoStatusMsg_->setStyleSheet("color: black;");
        labVideoStatusMsg_->setText(text);
        labVideoStatusMsg_->show();
    } else {
        for (const CameraInfo_t& camera : cameras_) comboCamera_->addItem(QString::fromStdString(camera.name));
        if (selected >= 0 && selected < comboCamera_->count()) comboCamera_->setCurrentIndex(selected);
        comboCamera_->setEnabled(true);
    }
    comboCamera_->blockSignals(blocked);
}

void VideoSettingsWidget::p_OnComboCameraIndexChanged(int index) {
    if (index < 0 || index >= static_cast<int>(cameras_.size())) return;
    zumiLog("Video settings: camera " + cameras_[static_cast<size_t>(index)].name, 2);
    if (const auto select = zumiUI::AVSetupSettingsPreview::Get().selectCamera)
        select(cameras_[static_cast<size_t>(index)].deviceId);
}
