#include "Windows/AppShare/feed/AppShareFeedWindow.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPointer>
#include <algorithm>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <QTimer>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "Windows/AppShare/annotation/AnnotationWidget.h"
#include "Windows/AppShare/annotation/ColorPickerWidget.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/AppShare/feed/app_share_key_event_filter.h"
#include "Windows/QtGUI/QtZoomPanWidget.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/QtGUI/ZumiQtVideoBuffer.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"
#include "Windows/meeting/video_window_base.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "Tools/Debug/zumiAssert.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/layout/ZumiLayoutManager.h"

namespace {
constexpr int kPanelHeight = 32;
// One press of a zoom button: in by this factor, out by its inverse.
constexpr float kZoomStep = 1.15f;

// The picture as the zoom view's content: the sharer's frame at its own size, laid out as
// the picture widget (sized to the shown picture, so no bars lie beside it).
class AppShareVideoItem : public QZoomPanWidgetItem {
public:
    explicit AppShareVideoItem(VideoRenderWidget* video) : m_video(video) {}
    QSize size() override { return m_video->VideoSize(); }
    QWidget* widget() override { return m_video; }

private:
    VideoRenderWidget* m_video;
};
}  // namespace

AppShareFeedWindow::AppShareFeedWindow(const zmt::appshare::U_Feed_ID_type& feed, QWidget* parent)
    : CQtWindow(parent), m_feed(feed) {
    setObjectName("AppShareFeedWindow");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* body = new QWidget(this);
    body->setObjectName("AppShareFeedBody");
    body->setStyleSheet("#AppShareFeedBody { background: #202020; }");
    auto* column = m_column = new QVBoxLayout(body);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    m_panelTop = new QWidget(body);
    m_panelTop->setObjectName("panelTop");
    m_panelTop->setFixedHeight(kPanelHeight);
    auto* row = new QHBoxLayout(m_panelTop);
    row->setContentsMargins(8, 0, 4, 0);
    m_labTitle = new QLabel(m_panelTop);
    m_labTitle->setObjectName("labTitle");
    // The sharer's name and window title come from outside: never read as markup.
    m_labTitle->setTextFormat(Qt::PlainText);
    m_labTitle->setStyleSheet("color: #EEE;");
    row->addWidget(m_labTitle, 1);
    // The meeting's recording and transcription marks, beside the title.
    m_panelIndicators = new QWidget(m_panelTop);
    m_panelIndicators->setObjectName("panelIndicators");
    auto* marks = new QHBoxLayout(m_panelIndicators);
    marks->setContentsMargins(0, 0, 6, 0);
    marks->setSpacing(4);
    m_labRecording = new QLabel(m_panelIndicators);
    m_labRecording->setObjectName("labRecording");
    m_labRecording->setPixmap(QIcon(":/images/images/video_window/recording.svg").pixmap(QSize(51, 22)));
    m_labTR = new QLabel(m_panelIndicators);
    m_labTR->setObjectName("labTR");
    m_labTR->setPixmap(QIcon(":/images/images/video_window/tr.svg").pixmap(QSize(22, 22)));
    m_labTR->setToolTip(QString::fromStdString(::tr("The meeting is being transcribed", "")));
    marks->addWidget(m_labRecording);
    marks->addWidget(m_labTR);
    m_labRecording->hide();
    m_labTR->hide();
    m_panelIndicators->hide();
    row->addWidget(m_panelIndicators);
    m_btnPen = new QPushButton("Pen", m_panelTop);
    m_btnPen->setObjectName("btnPen");
    m_btnPen->setCheckable(true);
    row->addWidget(m_btnPen);
    m_btnText = new QPushButton("Text", m_panelTop);
    m_btnText->setObjectName("btnText");
    m_btnText->setCheckable(true);
    row->addWidget(m_btnText);
    m_btnColor = new QPushButton(QString::fromStdString(::tr("Color", "")), m_panelTop);
    m_btnColor->setObjectName("btnColor");
    m_btnColor->setFocusPolicy(Qt::NoFocus);
    m_btnColor->setIconSize(QSize(20, 20));
    row->addWidget(m_btnColor);
    m_btnErase = new QPushButton(QString::fromStdString(::tr("Clear", "")), m_panelTop);
    m_btnErase->setObjectName("btnErase");
    m_btnErase->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_btnErase);
    const auto toolButton = [this, row](const char* name, const QString& text, const char* tip) {
        auto* b = new QPushButton(text, m_panelTop);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(32, 24);
        b->setToolTip(QString::fromStdString(::tr(tip, "")));
        b->setAccessibleName(b->toolTip());
        row->addWidget(b);
        return b;
    };
    m_btnZoomIn = toolButton("btnZoomIn", "+", "Zoom In");
    m_btnZoomOut = toolButton("btnZoomOut", QString::fromUtf8("\u2013"), "Zoom Out");
    m_btnPan = toolButton("btnPan", QString::fromStdString(::tr("Pan", "")), "Pan");
    m_btnPan->setFixedSize(40, 24);
    m_btnPan->setProperty("toggle", false);
    m_btnPan->setStyleSheet("QPushButton[toggle=\"true\"] { background: #ee8d22; }");
    // Nothing to drag while the picture fits.
    m_btnPan->setEnabled(false);
    m_btnTakeRemoteControl = new QPushButton(QString::fromStdString(::tr("Take Remote Control", "")), m_panelTop);
    m_btnTakeRemoteControl->setObjectName("btnTakeRemoteControl");
    m_btnTakeRemoteControl->setFocusPolicy(Qt::NoFocus);
    m_btnTakeRemoteControl->setProperty("toggle", false);
    m_btnTakeRemoteControl->setStyleSheet("QPushButton[toggle=\"true\"] { background: #ee8d22; }");
    m_btnTakeRemoteControl->hide();
    row->addWidget(m_btnTakeRemoteControl);
    m_btnSnapshot = new QPushButton(m_panelTop);
    m_btnSnapshot->setObjectName("btnSnapshot");
    m_btnSnapshot->setFocusPolicy(Qt::NoFocus);
    m_btnSnapshot->setFixedSize(46, 28);
    m_btnSnapshot->setIcon(QIcon(":/images/images/video_window/snapshot.svg"));
    m_btnSnapshot->setIconSize(QSize(22, 22));
    // The camera icon is drawn white: the button keeps the share toolbar's dark face.
    m_btnSnapshot->setStyleSheet("QPushButton { background: #4B4B4B; border-radius: 4px; padding: 3px; }"
                                 "QPushButton:hover { background: #777777; }"
                                 "QPushButton:pressed { background: #636363; }");
    m_btnSnapshot->setToolTip(QString::fromStdString(::tr("Take Snapshot", "")));
    m_btnSnapshot->setAccessibleName(m_btnSnapshot->toolTip());
    row->addWidget(m_btnSnapshot);
    p_UpdateSnapshotButton();
    m_btnDock = new QPushButton(QString::fromStdString(::tr("Dock", "")), m_panelTop);
    m_btnDock->setObjectName("btnDock");
    m_btnDock->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_btnDock);
    m_btnUndock = new QPushButton(QString::fromStdString(::tr("Undock", "")), m_panelTop);
    m_btnUndock->setObjectName("btnUndock");
    m_btnUndock->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_btnUndock);
    connect(m_btnDock, &QPushButton::clicked, this, [this] { SetDocked(true); });
    connect(m_btnUndock, &QPushButton::clicked, this, [this] { SetDocked(false); });
    m_btnClose = new QPushButton(QString::fromUtf8("\u2715"), m_panelTop);
    m_btnClose->setObjectName("btnClose");
    m_btnClose->setFixedSize(28, 24);
    row->addWidget(m_btnClose);
    column->addWidget(m_panelTop);
    m_zoomPan = new QtZoomPanWidget(body);
    m_zoomPan->setObjectName("zoomPanWidget");
    m_zoomPan->setAttribute(Qt::WA_StyledBackground);
    m_zoomPan->setStyleSheet("#zoomPanWidget { background-color: #000; }");
    m_video = new VideoRenderWidget(m_zoomPan);
    m_video->setObjectName("videoWidget");
    m_video->SetScalesPaintedPartOnly(true);
    m_videoItem = std::make_unique<AppShareVideoItem>(m_video);
    m_zoomPan->SetItem(m_videoItem.get());
    column->addWidget(m_zoomPan, 1);
    setCentralWidget(body);
    // The drawing and the cursor mark follow the picture at once when it is resized.
    m_video->installEventFilter(this);
    m_zoomPan->installEventFilter(this);
    connect(m_zoomPan, &QtZoomPanWidget::OnZoomChanged, this, &AppShareFeedWindow::p_OnZoomChanged);
    connect(m_btnZoomIn, &QPushButton::pressed, this, [this] { m_zoomPan->ZoomBy(kZoomStep); });
    connect(m_btnZoomOut, &QPushButton::pressed, this, [this] { m_zoomPan->ZoomBy(-kZoomStep); });
    connect(m_btnPan, &QPushButton::clicked, this, &AppShareFeedWindow::p_OnBtnPan);
    // What the meeting window's thumbnail of this share follows while it is docked.
    connect(m_video, &VideoRenderWidget::FramePresented, this, &AppShareFeedWindow::OnPresentVideo);
    connect(m_video, &VideoRenderWidget::VideoSizeChanged, this, &AppShareFeedWindow::p_OnVideoResolutionChanged);
    m_cursor = new QLabel(m_video);
    m_cursor->setObjectName("cursorLabel");
    m_cursor->setFixedSize(12, 12);
    // The pointer over the marker is over the picture: remote control reads it there.
    m_cursor->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_cursor->setStyleSheet("background: transparent; border: 2px solid #ee8d22; border-radius: 6px;");
    m_cursor->hide();
    m_canvas = new AnnotationWidget(m_video);
    // A viewer's strokes in a colour of their own, apart from the sharer's red.
    std::vector<UID> users;
    if (auto meeting = ZumiMeeting::Instance())
        for (const auto& user : meeting->GetMeetingUsers()) users.push_back(user->GetUid());
    m_canvas->penColor = DefaultViewerColor(users, UID::myself());
    m_picker = new ColorPickerWidget(this, m_btnColor);
    m_picker->SetTarget(m_canvas);
    m_picker->SyncColorIcon();
    connect(m_btnColor, &QPushButton::clicked, this, [this] {
        // Choosing a colour is for drawing next: the pan tool gives way.
        p_ResetPanMode();
        m_picker->Toggle();
    });
    connect(m_btnErase, &QPushButton::clicked, m_canvas, &AnnotationWidget::ClearAllItems);
    if (ZumiRuntimeSettings::Instance().disableReceiverDrawing.load())
        for (QPushButton* b : {m_btnPen, m_btnText, m_btnColor, m_btnErase}) b->hide();
    connect(m_btnPen, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_btnText->setChecked(false);
        if (on) p_ResetPanMode();
        if (on) WarnWhenSomeCannotSeeDrawings();
        m_canvas->SetAnnotationMode(on ? kAnnotationPen : kAnnotationNone);
    });
    connect(m_btnText, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_btnPen->setChecked(false);
        if (on) p_ResetPanMode();
        if (on) WarnWhenSomeCannotSeeDrawings();
        m_canvas->SetAnnotationMode(on ? kAnnotationText : kAnnotationNone);
    });
    // The picture's place changes with the window and with the sharer's frame size.
    auto* fit = new QTimer(this);
    fit->setInterval(200);
    connect(fit, &QTimer::timeout, this, &AppShareFeedWindow::FitCanvas);
    fit->start();
    connect(m_btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_btnTakeRemoteControl, &QPushButton::clicked, this, &AppShareFeedWindow::p_OnBtnTakeRemoteControl);
    connect(m_btnSnapshot, &QPushButton::clicked, this, &AppShareFeedWindow::p_OnBtnSnapshot);
    connect(this, &AppShareFeedWindow::InstallRemoteControlInputFilterSignal, this,
            &AppShareFeedWindow::p_InstallRemoteControlInputFilter, Qt::QueuedConnection);
    connect(this, &QWidget::windowTitleChanged, m_labTitle, &QLabel::setText);
    UpdateDockButtons();
}

bool AppShareFeedWindow::DockingOffered() { return GetMeetingWindowSetting().enabled; }

namespace {
// A remote-observer meeting gathers every participant's feeds, shares too, in merged windows.
bool AppShareFeedInMergedMeeting() {
    const auto kind = VideoWindowBaseHooks::Get().meetingKind;
    return kind && kind() == 2;
}
}  // namespace

bool AppShareFeedWindow::StartsDocked() {
    if (AppShareFeedInMergedMeeting()) return true;
    if (!DockingOffered()) return false;
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    return config.mergeVideoWindows;
}

void AppShareFeedWindow::UpdateDockButtons() {
    // Without the meeting window there is nowhere to dock: neither button shows.
    const bool offered = DockingOffered();
    m_btnDock->setVisible(offered && !m_docked);
    m_btnUndock->setVisible(offered && m_docked);
    // The view takes its new place's size only once the host has laid it out.
    QTimer::singleShot(0, this, &AppShareFeedWindow::p_UpdatePanButton);
}

CVideoClusterContainerWindow* AppShareFeedWindow::MergedWindow() const { return m_mergedWindow; }

void AppShareFeedWindow::SetDocked(bool dock) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    const bool merged = dock && AppShareFeedInMergedMeeting();
    if (dock == m_docked || (dock && (m_closing || (!merged && !DockingOffered())))) return;
    // The input capture follows the picture to its new top-level window.
    const bool capturing = m_captureActive;
    if (capturing) p_InstallRemoteControlInputFilter(false);
    m_docked = dock;
    if (merged) {
        m_mergedWindow = VideoClusterManager::Instance()->GetOrCreateVideoContainerWindow(m_feed.owner);
        m_mergedWindow->AddAppShareWindow(m_feed.owner, this);
        m_mergedWindow->ShowContainer();
        hide();
    } else if (!dock && m_mergedWindow) {
        CVideoClusterContainerWindow* window = m_mergedWindow;
        m_mergedWindow = nullptr;
        window->RemoveAppShareWindow(m_feed.owner, this);
        VideoClusterManager::Instance()->CloseVideoContainerWindowIfEmpty(window);
    } else if (dock) {
        CVideoMasterWindow* master = CVideoMasterWindow::Instance();
        master->DockAppShareWindow(this);
        master->ShowMeetingWindow(false);
        hide();
    } else if (CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow()) {
        master->UndockAppShareWindow(this);
    } else {
        TakeBackDockedParts();
    }
    UpdateDockButtons();
    emit OnDockChanged();
    if (capturing) p_InstallRemoteControlInputFilter(true);
    if (!dock && !m_closing) {
        const QSize frame = m_video->VideoSize();
        if (frame.width() > 0 && frame.height() > 0)
            resize(frame.width() + 2, m_panelTop->height() + frame.height() + 2);
        show();
        raise();
        if (auto layout = ZumiLayoutManager::Instance()) layout->TileAppShareWindow(WindowId());
    }
    FitCanvas();
    zumiLog(merged ? "AppShareFeedWindow: shown in the sharer's merged window"
            : dock ? "AppShareFeedWindow: docked into the meeting window"
                   : "AppShareFeedWindow: undocked",
            2);
}

QWidget* AppShareFeedWindow::DockViewer() { return m_zoomPan; }
QWidget* AppShareFeedWindow::DockVideoWidget() { return m_video; }

void AppShareFeedWindow::SetRecordingIndicatorVisible(bool visible) {
    m_labRecording->setVisible(visible);
    m_panelIndicators->setVisible(visible || !m_labTR->isHidden());
}

void AppShareFeedWindow::SetTRIndicatorVisible(bool visible) {
    m_labTR->setVisible(visible);
    m_panelIndicators->setVisible(visible || !m_labRecording->isHidden());
}

void AppShareFeedWindow::TakeBackDockedParts() {
    // Back into this window, in their places: the panel on top, the picture below.
    m_column->insertWidget(0, m_panelTop);
    m_column->insertWidget(1, m_zoomPan, 1);
    m_panelTop->show();
    m_zoomPan->show();
}

AppShareFeedWindow::~AppShareFeedWindow() {
    m_closing = true;
    SetDocked(false);
    delete m_picker;
    if (m_remote) m_remote->Events().Unsubscribe(this);
    p_InstallRemoteControlInputFilter(false);
}

void* AppShareFeedWindow::QueryInterface(const std::type_index& type) {
    if (type == std::type_index(typeid(IUIVideoPlayer))) return static_cast<IUIVideoPlayer*>(m_video);
    return nullptr;
}

QColor AppShareFeedWindow::DefaultViewerColor(const std::vector<UID>& users, const UID& self) {
    std::vector<UID> ordered = users;
    std::sort(ordered.begin(), ordered.end());
    size_t before = ordered.size();
    for (size_t i = 0; i < ordered.size(); ++i)
        if (!self.IsNull() && ordered[i] == self) {
            before = i;
            break;
        }
    return ColorPickerWidget::Colors()[before % (ColorPickerWidget::kColorCount - 1) + 1];
}

float AppShareFeedWindow::VideoScale() const {
    const QSize size = m_video->VideoSize();
    if (size.width() <= 0 || size.height() <= 0) return 1.0f;
    return std::min(float(m_video->width()) / float(size.width()), float(m_video->height()) / float(size.height())) *
           m_baseScale;
}

QSize AppShareFeedWindow::BaseFrameSize() const {
    return m_baseFrame.width() > 0 && m_baseFrame.height() > 0 ? m_baseFrame : m_video->VideoSize();
}

void AppShareFeedWindow::p_OnVideoResolutionChanged(QSize frame) {
    const int w = frame.width(), h = frame.height();
    if (w < 1 || h < 1) return;
    const int bw = m_baseFrame.width(), bh = m_baseFrame.height();
    const float previousBaseScale = m_baseScale;
    // The sharer's picture sent smaller (or larger again) in the same shape: what is drawn on
    // it stays in the units of the largest frame seen. Another shape starts anew.
    const bool sameShape = bw >= 1 && bh >= 1 && [&] {
        const double ratio = (double(bw) / double(bh)) / (double(w) / double(h));
        return ratio > 0.99 && ratio < 1.01;
    }();
    if (sameShape) {
        if (w > bw) m_baseFrame = frame;
        m_baseScale = float(w) / float(m_baseFrame.width());
    } else {
        m_baseFrame = frame;
        m_baseScale = 1.0f;
    }
    zumiLog((ZumiFormat("AppShareFeedWindow: frame %1%x%2%, drawing in units of %3%x%4%") % w % h %
             m_baseFrame.width() % m_baseFrame.height())
                .str(),
            2);
    // The view shows a frame sent smaller at the size the largest one had: a zoomed picture
    // stays as large as it was.
    m_zoomPan->SetBaseScale(m_baseScale);
    if (previousBaseScale > 0 && m_baseScale > 0)
        m_zoomPan->SetScale(m_zoomPan->Scale() / (m_baseScale / previousBaseScale));
    // The picture reports its new size while it paints: it is resized after that paint.
    QTimer::singleShot(0, this, [this] {
        m_zoomPan->UpdateLayout();
        p_UpdatePanButton();
    });
    FitCanvas();
    if (m_cursor->isVisible()) SetCursorPosition(m_cursorX, m_cursorY);
    emit OnVideoResolutionChange();
}

void AppShareFeedWindow::SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model) {
    if (m_remote) m_remote->Events().Unsubscribe(this);
    p_InstallRemoteControlInputFilter(false);
    delete m_mouseFilter;
    delete m_keyFilter;
    m_mouseFilter = nullptr;
    m_keyFilter = nullptr;
    m_remote = std::move(model);
    // The account may keep its viewers from asking for control at all.
    m_btnTakeRemoteControl->setVisible(m_remote != nullptr &&
                                       !ZumiRuntimeSettings::Instance().disableReceiverTakeControl.load());
    if (!m_remote) return;
    // The take-control confirmation stands over the window that shows this share (the meeting
    // window while it is docked there).
    m_remote->SetConfirmationOwner([self = QPointer<AppShareFeedWindow>(this)]() -> void* {
        return self ? static_cast<QWidget*>(self->window()) : nullptr;
    });
    m_mouseFilter = new AppShareMouseEventFilter(
        m_remote,
        [this](QRect& target, QSize& picture) {
            const QSize frame = m_video->VideoSize();
            if (frame.width() <= 0 || frame.height() <= 0) return false;
            target = FitVideoToWidget(m_video->size(), m_video->devicePixelRatioF(), frame).target;
            picture = BaseFrameSize();
            return picture.width() > 0 && picture.height() > 0;
        },
        this);
    m_keyFilter = new AppShareKeyEventFilter(m_remote, this);
    // The state changes on a core thread; the window follows on its own.
    m_remote->Events().Subscribe(zmt::appshare::remote::kStateChangeEvent, this, [this](ZumiCallbackEvent*) {
        QMetaObject::invokeMethod(this, &AppShareFeedWindow::UpdateRemoteControlState, Qt::QueuedConnection);
    });
    UpdateRemoteControlState();
}

void AppShareFeedWindow::UpdateRemoteControlState() {
    if (!m_remote) return;
    const UID controller = m_remote->Controller();
    const bool allowed = m_remote->AllowRemoteControl();
    m_localControls = !controller.IsNull() && controller == UID::myself();
    m_btnTakeRemoteControl->setEnabled(allowed && (controller.IsNull() || m_localControls));
    m_btnTakeRemoteControl->setProperty("toggle", m_localControls);
    m_btnTakeRemoteControl->style()->unpolish(m_btnTakeRemoteControl);
    m_btnTakeRemoteControl->style()->polish(m_btnTakeRemoteControl);
    m_btnTakeRemoteControl->update();
    p_ApplyInputCapture();
}

void AppShareFeedWindow::p_ApplyInputCapture() {
    const bool active = m_localControls && !m_panMode;
    emit InstallRemoteControlInputFilterSignal(active);
    emit m_zoomPan->SetShowHandCursor(!active);
    emit m_zoomPan->EnableMouseWheelZoom(!active);
}

void AppShareFeedWindow::SetPanMode(bool on) {
    m_panMode = on;
    m_btnPan->setProperty("toggle", on);
    m_btnPan->style()->unpolish(m_btnPan);
    m_btnPan->style()->polish(m_btnPan);
    m_btnPan->update();
    zumiLog(on ? "AppShareFeedWindow: pan tool on" : "AppShareFeedWindow: pan tool off", 2);
    p_ApplyInputCapture();
}

void AppShareFeedWindow::p_OnBtnPan() {
    const bool on = !m_panMode;
    if (on) {
        // Dragging the picture and drawing on it are the same gesture: only one at a time.
        m_btnPen->setChecked(false);
        m_btnText->setChecked(false);
        m_canvas->SetAnnotationMode(kAnnotationNone);
    }
    SetPanMode(on);
}

void AppShareFeedWindow::p_ResetPanMode() {
    if (m_panMode) SetPanMode(false);
}

void AppShareFeedWindow::p_UpdatePanButton() {
    const bool can = m_zoomPan->CanPan();
    const bool was = m_btnPan->isEnabled();
    m_btnPan->setEnabled(can);
    if (was && !can) p_ResetPanMode();
}

void AppShareFeedWindow::p_OnZoomChanged() {
    FitCanvas();
    if (m_cursor->isVisible()) SetCursorPosition(m_cursorX, m_cursorY);
    p_UpdatePanButton();
    zumiLog((ZumiFormat("AppShareFeedWindow: zoom %1%") % m_zoomPan->Scale()).str(), 2);
}

void AppShareFeedWindow::setVisible(bool visible) {
    if (visible && m_docked) return;
    // The meeting window tells the floating windows of a recording or a transcription only
    // when it starts or ends: a share that opens while one runs takes up its present state.
    if (visible && !isVisible()) {
        const auto hooks = VideoWindowBaseHooks::Get();
        if (hooks.recordingMarkShown) SetRecordingIndicatorVisible(hooks.recordingMarkShown());
        if (hooks.transcriberMarkShown) SetTRIndicatorVisible(hooks.transcriberMarkShown());
    }
    CQtWindow::setVisible(visible);
}

bool AppShareFeedWindow::eventFilter(QObject* watched, QEvent* event) {
    // The top-level window that shows the picture passes its activation to its children.
    if (watched == m_video && (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate ||
                               event->type() == QEvent::ParentChange))
        p_UpdateKeyboardGrab();
    if (event->type() == QEvent::Resize) {
        if (watched == m_video) {
            FitCanvas();
            if (m_cursor->isVisible()) SetCursorPosition(m_cursorX, m_cursorY);
        } else if (watched == m_zoomPan) {
            p_UpdatePanButton();
        }
    }
    return CQtWindow::eventFilter(watched, event);
}

void AppShareFeedWindow::p_OnBtnTakeRemoteControl() {
    if (!m_remote) return;
    zumiLog("AppShareToolbar OnBtnTakeRemoteControl", 2);
    if (!m_remote->Controller().IsNull() && m_remote->Controller() == UID::myself()) {
        zumiLog("AppShareToolbar OnBtnTakeRemoteControl StopRemoteControl myself", 2);
        if (m_remote->AllowRemoteControl()) m_remote->Network().StopRemoteControl();
        return;
    }
    zumiLog("AppShareToolbar OnBtnTakeRemoteControl RequestRemoteControl", 2);
    m_remote->RequestRemoteControl();
}

void AppShareFeedWindow::p_InstallRemoteControlInputFilter(bool install) {
    // Re-read: a queued request may be older than the model's state.
    install = install && !m_panMode && m_remote && m_mouseFilter && m_keyFilter &&
              m_remote->Controller() == UID::myself() && !m_remote->Controller().IsNull();
    if (install != m_captureActive) {
        m_captureActive = install;
        if (install) {
            m_video->setMouseTracking(true);
            m_video->setFocusPolicy(Qt::StrongFocus);
            m_video->installEventFilter(m_mouseFilter);
            m_video->installEventFilter(m_keyFilter);
            installEventFilter(m_keyFilter);
        } else {
            if (m_mouseFilter) m_video->removeEventFilter(m_mouseFilter);
            if (m_keyFilter) {
                m_video->removeEventFilter(m_keyFilter);
                removeEventFilter(m_keyFilter);
            }
        }
        zumiLog(install ? "AppShareFeedWindow: input goes to the sharer" : "AppShareFeedWindow: input stays local", 2);
    }
    p_UpdateKeyboardGrab();
}

void AppShareFeedWindow::p_UpdateKeyboardGrab() {
    // The keyboard is the sharer's only while the viewer controls and this window is active;
    // losing either gives it back to the desktop at once.
    // The picture may be shown in another top-level window (docked, or in a participant's group
    // of a merged meeting window, which can move to another merged window): that window's
    // activation counts, and a grab taken for the window the picture left is taken again.
    const bool grab = m_captureActive && m_video->isActiveWindow() && m_video->isVisible();
    const bool moved = m_keyboardGrabbed && m_grabWindow != m_video->window();
    if (grab == m_keyboardGrabbed && !moved) return;
    if (m_keyboardGrabbed) {
        m_video->releaseKeyboard();
        m_keyboardGrabbed = false;
        m_grabWindow = nullptr;
    }
    if (grab) {
        m_video->setFocus(Qt::OtherFocusReason);
        m_video->grabKeyboard();
        m_keyboardGrabbed = true;
        m_grabWindow = m_video->window();
    }
}

void AppShareFeedWindow::changeEvent(QEvent* event) {
    CQtWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) p_UpdateKeyboardGrab();
}

void AppShareFeedWindow::SetCursorPosition(int x, int y) {
    m_cursorX = x;
    m_cursorY = y;
    // Where the drawing puts that point: past the bars beside the picture, in its units.
    FitCanvas();
    const QRect picture = m_canvas->geometry();
    // Kept on the picture: the position is the sharer's, and one far outside it would not
    // convert to a widget coordinate.
    const double s = m_canvas->scale;
    const auto at = [s](int origin, int extent, int v) {
        return origin + int(std::clamp(double(v) * s, 0.0, double(std::max(extent - 1, 0))));
    };
    m_cursor->move(at(picture.x(), picture.width(), x), at(picture.y(), picture.height(), y));
    m_cursor->show();
    m_cursor->raise();
}

void AppShareFeedWindow::SetAnnotationModel(std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> model) {
    m_canvas->SetAnnotationModel(std::move(model));
    p_UpdateSnapshotButton();
    FitCanvas();
}

void AppShareFeedWindow::p_UpdateSnapshotButton() {
    // The own share is seen on the own screen already: no picture of it is offered.
    const bool own = !m_feed.owner.IsNull() && m_feed.owner.id() == UID::myself().id();
    m_btnSnapshot->setVisible(!own && !ZumiRuntimeSettings::Instance().disableSnapshot);
}

void AppShareFeedWindow::p_OnBtnSnapshot() {
    zumiLog((ZumiFormat("AppShareFeedWindow: snapshot of %1% feed %2%") % m_feed.owner.ToString() % int(m_feed.index))
                .str(),
            2);
    // The share's next frame, as its media user receives it, goes to the snapshots folder.
    ZumiMediaManager::TakeVideoSnapshot(m_feed.owner, m_feed.index);
}

void AppShareFeedWindow::FitCanvas() {
    // In a bridge meeting the share comes only as high as its picture is asked for: never
    // asked, the bridge sends none of it.
    // The view's height, not the zoomed picture's: a zoom shows part of the same frame.
    if (m_zoomPan->isVisible() && m_zoomPan->height() > 0 && m_zoomPan->height() != m_askedHeight) {
        m_askedHeight = m_zoomPan->height();
        if (auto windows = ZumiVideoWindowService::Instance()) windows->OnVideoWindowResized(WindowId(), m_askedHeight);
    }
    const QSize size = m_video->VideoSize();
    if (size.width() <= 0 || size.height() <= 0) {
        m_canvas->setGeometry(m_video->rect());
        return;
    }
    const VideoFit fit = FitVideoToWidget(m_video->size(), m_video->devicePixelRatioF(), size);
    const float s = float(fit.target.width()) / float(size.width()) * m_baseScale;
    if (fit.target != m_canvas->geometry() || s != m_canvas->scale) {
        m_canvas->scale = s;
        m_canvas->setGeometry(fit.target);
        m_canvas->update();
    }
    m_canvas->raise();
    m_cursor->raise();
}

void AppShareFeedWindow::closeEvent(QCloseEvent* event) {
    p_InstallRemoteControlInputFilter(false);
    m_closing = true;
    SetDocked(false);
    event->accept();
    emit onClose();
}
