#include "Windows/avsetup/AVWizardWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <typeindex>

#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "MediaService/zumiCameraSelectionService.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"
#include "Windows/avsetup/AVWizardPanelMicrophone.h"
#include "Windows/avsetup/AVWizardPanelSpeaker.h"
#include "Windows/avsetup/AVWizardPanelSummary.h"
#include "Windows/avsetup/AVWizardPanelVideo.h"

namespace {
// Qt thread only. QPointer: the window deletes itself after its close.
QPointer<CAVWizardWindow> gWizardWindow;
int gWizardWindowId = -1;

const char* const kWizardStyle =
    "* { font-family: Arial, \"Microsoft YaHei\"; }"
    "QCheckBox { spacing: 5px; }"
    "QCheckBox::indicator { width: 20px; height: 20px; }"
    "QCheckBox::indicator:unchecked { image: url(:/images/images/checkbox/tick_off.svg); }"
    "QCheckBox::indicator:checked { image: url(:/images/images/checkbox/tick_on.svg); }"
    "QCheckBox::indicator:checked:hover { border: 1px solid #2F9CD4; }"
    "QPushButton { border: none; background-color: #73A328; color: white; font-weight: bold;"
    " padding: 5px 15px 5px 15px; }"
    "QPushButton:hover { background-color: #89C62C; }"
    "QPushButton:disabled { background-color: #E0E0E0; }"
    "QWidget#centralwidget { border: 1px solid #B2B2B2; background-color: white; font-size: 9pt; outline: none; }"
    "QComboBox { border: 1px solid #999B96; border-radius: 0px; padding: 2px 18px 2px 5px; }"
    "QComboBox QAbstractItemView::item { padding: 3px; }"
    "QComboBox QAbstractItemView::item:selected { color: black; background-color: #DAECF3; }"
    "QComboBox::drop-down { background-color: #999B96; width: 20px; subcontrol-position: top right;"
    " border-left: 1px solid darkgray; }"
    "QComboBox::down-arrow { image: url(:/images/images/audio_video_setup/down_arrow.svg); }"
    "QWidget#panelTabBackground { background-color: #C0C0C0; }"
    "QWidget#panelTabBackground[theme=\"darkBlue\"] { background-color: #222233; border: 1px solid #555555; }"
    "QLabel#labTitle { background: transparent; font-family: Arial; font-size: 9pt; }";
}  // namespace

CAVWizardWindow::CAVWizardWindow() : CQtWindow(nullptr) {
    setObjectName("AVWizardWindow");
    resize(686, 430);
    setStyleSheet(kWizardStyle);
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setAttribute(Qt::WA_StyledBackground);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(1, 0, 1, 1);
    column->setSpacing(0);
    panelTabBackground_ = new QWidget(central);
    panelTabBackground_->setObjectName("panelTabBackground");
    panelTabBackground_->setAttribute(Qt::WA_StyledBackground);
    panelTabBackground_->setFixedHeight(29);
    auto* strip = new QHBoxLayout(panelTabBackground_);
    strip->setContentsMargins(0, 0, 0, 0);
    labTitle_ = new QLabel(panelTabBackground_);
    labTitle_->setObjectName("labTitle");
    labTitle_->setContentsMargins(10, 0, 2, 0);
    strip->addWidget(labTitle_);
    strip->addStretch(1);
    column->addWidget(panelTabBackground_);
    auto* content = new QWidget(central);
    content->setObjectName("panelContent");
    auto* pages = new QHBoxLayout(content);
    pages->setContentsMargins(0, 0, 0, 0);
    panelVideo_ = new AVWizardPanelVideo(content);
    panelSpeaker_ = new AVWizardPanelSpeaker(content);
    panelMicrophone_ = new AVWizardPanelMicrophone(content);
    panelSummary_ = new AVWizardPanelSummary(content);
    for (QWidget* page : {static_cast<QWidget*>(panelVideo_), static_cast<QWidget*>(panelSpeaker_),
                          static_cast<QWidget*>(panelMicrophone_), static_cast<QWidget*>(panelSummary_)}) {
        page->hide();
        pages->addWidget(page);
    }
    column->addWidget(content, 1);

    labTitle_->setText(tr("Setup Your Video and Audio"));
    setWindowTitle(labTitle_->text());
    panelTabBackground_->setProperty("theme", AVWizardTheme());
    panelTabBackground_->ensurePolished();
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    qRegisterMetaType<std::vector<CameraInfo_t>>("std::vector<CameraInfo_t>");
    qRegisterMetaType<std::string>("std::string");
    connect(this, &CAVWizardWindow::SetToForeground, this, &CAVWizardWindow::p_SetToForeground);
    connect(this, &CAVWizardWindow::OnStartChanging, this, &CAVWizardWindow::p_OnStartChanging);
    connect(this, &CAVWizardWindow::OnReceiveFrame, this, &CAVWizardWindow::p_OnReceiveFrame);
    connect(this, &CAVWizardWindow::OnChangeFailed, this, &CAVWizardWindow::p_OnChangeFailed);
    connect(this, &CAVWizardWindow::RefreshCameras, this, &CAVWizardWindow::p_RefreshCameras);

    panelVideo_->SetWizard(this);
    panelSpeaker_->SetWizard(this);
    panelMicrophone_->SetWizard(this);
    panelSummary_->SetWizard(this);
    connect(panelSummary_->DoneButton(), &QPushButton::clicked, this, &QWidget::close);
    GoToPage(kPageVideo);
    zumiLog("CAVWizardWindow: setupwizard panel opened", 2);
    // The web service that opened the wizard follows it in the client's state.
    webapi::publish_setup_wizard_panel(0);
}

CAVWizardWindow::~CAVWizardWindow() = default;

void* CAVWizardWindow::QueryInterface(const std::type_index& type) {
    if (type == std::type_index(typeid(IUIVideoPlayer)))
        return panelVideo_ && panelVideo_->Preview() ? static_cast<IUIVideoPlayer*>(panelVideo_->Preview()) : nullptr;
    return nullptr;
}

void CAVWizardWindow::GoToPage(int page) {
    if (page == currentPage_) return;
    currentPage_ = page;
    for (QWidget* p : {static_cast<QWidget*>(panelMicrophone_), static_cast<QWidget*>(panelVideo_),
                       static_cast<QWidget*>(panelSpeaker_), static_cast<QWidget*>(panelSummary_)})
        p->hide();
    QWidget* shown[] = {panelVideo_, panelSpeaker_, panelMicrophone_, panelSummary_};
    if (page >= 0 && page < 4) shown[page]->show();
    zumiLog("CAVWizardWindow: page " + std::to_string(page), 2);
}

void CAVWizardWindow::closeEvent(QCloseEvent* event) {
    if (auto selection = ZumiCameraSelectionService::Instance()) selection->OnAVSetupWizardClosed();
    zumiLog("CAVWizardWindow: setupwizard panel closed", 2);
    webapi::publish_setup_wizard_panel(1);
    emit OnClose();
    deleteLater();
    CQtWindow::closeEvent(event);
}

void CAVWizardWindow::p_SetToForeground() {
    raise();
    activateWindow();
}

void CAVWizardWindow::p_OnStartChanging() { panelVideo_->OnCameraStart(); }
void CAVWizardWindow::p_OnReceiveFrame() { panelVideo_->OnFirstFrame(); }
void CAVWizardWindow::p_OnChangeFailed(std::string str) { panelVideo_->ShowCameraFailure(str); }
void CAVWizardWindow::p_RefreshCameras(std::vector<CameraInfo_t> cameras, int selected) {
    panelVideo_->UpdateCameraList(cameras, selected);
}

CAVWizardWindow* CAVWizardWindow::Current() { return gWizardWindow.data(); }

void CAVWizardWindow::RegisterUI() {
    zumiUI::AVSetupWizardUI ui;
    ui.create = [](const std::vector<CameraInfo_t>& cameras, int selected) {
        if (!gWizardWindow) {
            auto* window = new CAVWizardWindow;
            if (QScreen* screen = QGuiApplication::primaryScreen())
                window->setGeometry(
                    QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
            QObject::connect(window, &CAVWizardWindow::OnClose, [] {
                gWizardWindow = nullptr;
                gWizardWindowId = -1;
            });
            gWizardWindow = window;
            window->show();
            gWizardWindowId = window->WindowId();
        }
        gWizardWindow->activateWindow();
        gWizardWindow->raise();
        emit gWizardWindow->RefreshCameras(cameras, selected);
        return gWizardWindowId;
    };
    ui.toForeground = [] {
        if (!gWizardWindow) return false;
        emit gWizardWindow->SetToForeground();
        return true;
    };
    ui.startChanging = [] {
        if (gWizardWindow) emit gWizardWindow->OnStartChanging();
    };
    ui.receiveFrame = [] {
        if (gWizardWindow) emit gWizardWindow->OnReceiveFrame();
    };
    ui.changeFailed = [](const std::string& reason) {
        if (gWizardWindow) emit gWizardWindow->OnChangeFailed(reason);
    };
    zumiUI::AVSetupWizardUI::Set(std::move(ui));
}
