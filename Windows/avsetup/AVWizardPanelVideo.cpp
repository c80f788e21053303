/*
 * Runs the camera page as a small state machine: 0 shows the preview and asks the question, 1
 * offers help or asks for a webcam, 2 records that the camera does not work. Camera events arrive
 * through OnCameraStart, OnFirstFrame and ShowCameraFailure, while a timer that runs only when the
 * page is visible polls the camera list and watches two deadlines. All of them meet in
 * p_UpdateCameraPanel and share receivingFrames_ and the start times, where 0 means that no
 * deadline is running. A camera picked in the list goes out through the selectCamera hook, and the
 * answers lead on to the speaker page.
 */
#include "Windows/avsetup/AVWizardPanelVideo.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"
#include "Windows/avsetup/AVWizardWindow.h"

namespace {
// All three are milliseconds: the pause between list polls, the time a camera has to deliver its
// first frame, and the length of a scan for a new webcam. They are checked on a 100 ms timer, so
// each takes effect slightly after its limit.
constexpr uint32_t kVideoListPollMs = 3000;
constexpr uint32_t kVideoCameraStartMs = 20000;
constexpr uint32_t kVideoWebcamScanMs = 15000;
const char* const kVideoCamVisual = ":/images/images/audio_video_wizard/camVisual.png";
const char* const kVideoCamVisualFail = ":/images/images/audio_video_wizard/camVisualFail.png";

QFrame* VideoPageLine(QWidget* parent, QLayout* layout, QFrame::Shape shape, const char* name) {
    auto* line = AVWizardChild<QFrame>(parent, layout, name);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    return line;
}
}  // namespace

AVWizardPanelVideo::AVWizardPanelVideo(QWidget* parent) : QWidget(parent) {
    const AVWizardPanels panels = AVWizardBuildPage(this, "panelVideo", 705, 632, "line_3");
    panelLeft_ = panels.left;
    panelRight_ = panels.right;
    QVBoxLayout* left = panels.leftColumn;
    labTitle_ = AVWizardChild<QLabel>(panelLeft_, left, "labTitle");
    labTitle_->setStyleSheet("font-size:10pt;");
    QFont bold = labTitle_->font();
    bold.setBold(true);
    labTitle_->setFont(bold);

    panelPreviewYesNo_ = AVWizardChild<QWidget>(panelLeft_, left, "panelPreviewYesNo");
    auto* yesNo = new QVBoxLayout(panelPreviewYesNo_);
    labSeeYourselfQuestion_ = AVWizardChild<QLabel>(panelPreviewYesNo_, yesNo, "labSeeYourselfQuestion");
    auto* answers = new QHBoxLayout;
    yesNo->addLayout(answers);
    btnYes_ = AVWizardChild<QPushButton>(panelPreviewYesNo_, answers, "btnYes");
    btnNo_ = AVWizardChild<QPushButton>(panelPreviewYesNo_, answers, "btnNo");

    panelNoWebcam_ = AVWizardChild<QWidget>(panelLeft_, left, "panelNoWebcam");
    auto* noWebcam = new QVBoxLayout(panelNoWebcam_);
    labPlugInWebCam_ = AVWizardChild<QLabel>(panelNoWebcam_, noWebcam, "labPlugInWebCam");
    labPlugInWebCam_->setWordWrap(true);
    btnPlugWebcamContinue_ = AVWizardChild<QPushButton>(panelNoWebcam_, noWebcam, "btnPlugWebcamContinue");
    VideoPageLine(panelNoWebcam_, noWebcam, QFrame::HLine, "line");
    btnNoWebcam_ = AVWizardChild<QPushButton>(panelNoWebcam_, noWebcam, "btnNoWebcam");

    panelSetup_ = AVWizardChild<QWidget>(panelLeft_, left, "panelSetup");
    auto* setup = new QVBoxLayout(panelSetup_);
    editTroubleshoot_ = AVWizardChild<QTextEdit>(panelSetup_, setup, "editTroubleshoot");
    editTroubleshoot_->setReadOnly(true);
    // Without interaction, frame or scroll bars the text edit looks and acts like a label that can
    // show a numbered list. Text that does not fit would be cut off with no way to reach it, which
    // is why p_UpdateInputHeight keeps the height equal to the content.
    editTroubleshoot_->setTextInteractionFlags(Qt::NoTextInteraction);
    editTroubleshoot_->setFrameShape(QFrame::NoFrame);
    editTroubleshoot_->setStyleSheet("background: transparent; border: none;");
    editTroubleshoot_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editTroubleshoot_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editTroubleshoot_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    btnSeeMyself_ = AVWizardChild<QPushButton>(panelSetup_, setup, "btnSeeMyself");
    VideoPageLine(panelSetup_, setup, QFrame::HLine, "line_2");
    btnDoesNotWork_ = AVWizardChild<QPushButton>(panelSetup_, setup, "btnDoesNotWork");

    panelWebcamDoesNotWork_ = AVWizardChild<QWidget>(panelLeft_, left, "panelWebcamDoesNotWork");
    auto* doesNotWork = new QVBoxLayout(panelWebcamDoesNotWork_);
    labWebCamDoesntWork_ = AVWizardChild<QLabel>(panelWebcamDoesNotWork_, doesNotWork, "labWebCamDoesntWork");
    labContactSupport_ = AVWizardChild<QLabel>(panelWebcamDoesNotWork_, doesNotWork, "labContactSupport");
    labContactSupport_->setWordWrap(true);
    btnNext_ = AVWizardChild<QPushButton>(panelWebcamDoesNotWork_, doesNotWork, "btnNext");
    left->addStretch(1);

    QVBoxLayout* right = panels.rightColumn;
    right->setContentsMargins(9, 9, 9, 29);
    videoWidget_ = AVWizardChild<VideoRenderWidget>(panelRight_, right, "videoWidget");
    videoWidget_->setFixedSize(320, 240);
    // The layout sits on the video widget itself, so the status label floats over the middle of
    // the picture. The label is created with no layout and added by hand because it needs the
    // centre alignment.
    auto* overlay = new QVBoxLayout(videoWidget_);
    labStatusMsg_ = AVWizardChild<QLabel>(videoWidget_, nullptr, "labStatusMsg");
    overlay->addWidget(labStatusMsg_, 0, Qt::AlignCenter);
    labStatusMsg_->setStyleSheet("color: white; background-color: rgba(50,50,50,128); font-size: 10pt; padding: 5px;");
    labStatusMsg_->setAlignment(Qt::AlignCenter);
    comboCamera_ = AVWizardChild<QComboBox>(panelRight_, right, "comboCamera");

    // Connected before ApplyTexts, so that a size change caused by the first setHtml already sets
    // the height of the text edit.
    connect(editTroubleshoot_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AVWizardPanelVideo::p_UpdateInputHeight);
    ApplyTexts();
    AVWizardApplyTheme(this, panelLeft_, panelRight_);
    videoWidget_->SetPlaceholderImage(QImage(kVideoCamVisual));
    // Shows, hides and enables most of the children, so it has to stay below the code that creates
    // them.
    p_UpdateCameraPanel(0);
    connect(btnYes_, &QPushButton::clicked, this, &AVWizardPanelVideo::p_OnBtnPreviewYes);
    connect(btnNo_, &QPushButton::clicked, this, &AVWizardPanelVideo::p_OnBtnPreviewNo);
    connect(btnDoesNotWork_, &QPushButton::clicked, this, &AVWizardPanelVideo::p_OnBtnCameraDoesNotWork);
    connect(btnNext_, &QPushButton::clicked, this, &AVWizardPanelVideo::p_OnBtnNext);
    connect(btnNoWebcam_, &QPushButton::clicked, this, &AVWizardPanelVideo::p_OnBtnNoWebcam);
    connect(btnPlugWebcamContinue_, &QPushButton::clicked, this, &AVWizardPanelVideo::p_OnBtnPlugWebcamContinue);
    connect(btnSeeMyself_, &QPushButton::clicked, this, &AVWizardPanelVideo::p_OnBtnSeeMyself);
    connect(comboCamera_, &QComboBox::currentIndexChanged, this, &AVWizardPanelVideo::p_OnComboCameraIndexChanged);
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(100);
    connect(refreshTimer_, &QTimer::timeout, this, &AVWizardPanelVideo::p_RefreshTimerSlot);
    AVWizardPrepareList(comboCamera_);
}

AVWizardPanelVideo::~AVWizardPanelVideo() = default;

void AVWizardPanelVideo::ApplyTexts() {
    labTitle_->setText(tr("Setup your webcam"));
    setWindowTitle(labTitle_->text());
    labSeeYourselfQuestion_->setText(tr("Do you see yourself?"));
    btnYes_->setText(tr("Yes", "yes"));
    btnNo_->setText(tr("No", "no"));
    labPlugInWebCam_->setText(tr("Please plug in a USB webcam and then press Continue."));
    btnPlugWebcamContinue_->setText(tr("Continue"));
    btnNoWebcam_->setText(tr("I do not have a webcam"));
    // The list tags are added around the translated sentences, so translators deal with the
    // sentences alone.
    editTroubleshoot_->setHtml(
        tr("Do you see yourself?") + "<br><ol><li style=\"padding-left:0;\">" +
        tr("Please make sure the webcam is plugged in and not used by any other applications(e.g.Skype, etc).") +
        "</li><li> " + tr("If you have more than one webcam please try a different one.") + "</li></ol>");
    btnSeeMyself_->setText(tr("I see myself now"));
    btnDoesNotWork_->setText(tr("Webcam does not work"));
    labWebCamDoesntWork_->setText(tr("Your webcam does not seem to work."));
    labContactSupport_->setText(AVWizardContactText());
    btnNext_->setText(tr("Next"));
}

void AVWizardPanelVideo::ShowStatus(const QString& text) {
    labStatusMsg_->setText(text);
    labStatusMsg_->show();
}

void AVWizardPanelVideo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Draws the state the page was left in. If that was the preview and frames are still arriving,
    // the call returns early and the live picture stays as it is.
    p_UpdateCameraPanel(state_);
    refreshTimer_->start();
}

void AVWizardPanelVideo::hideEvent(QHideEvent* event) {
    // With the timer stopped, a hidden page neither polls nor reports a timeout. The start times
    // are kept, so a deadline that passed in the meantime takes effect on a tick after the page
    // returns.
    refreshTimer_->stop();
    QWidget::hideEvent(event);
}

void AVWizardPanelVideo::OnCameraStart() {
    // Until the next first frame the preview counts as not running, which lets state 0 draw its
    // "Loading..." look again.
    receivingFrames_ = false;
    // The last picture of the old camera must not stay up while the new one starts.
    videoWidget_->GetVideoBuffer()->Clear();
    // The core starts the preview also on a machine without a camera: nothing will connect,
    // and the page keeps saying that no camera was found (not "Connecting..." for good over
    // the crossed-out camera), as the settings' Video tab does.
    if (state_ == 1 && cameras_.empty()) {
        ShowStatus(tr("Webcam not found", "webcam not found"));
        return;
    }
    // Starts the deadline for the first frame. OnFirstFrame cancels it by setting the time back to
    // 0; otherwise p_RefreshTimerSlot reports a failure.
    cameraStartTime_ = AVWizardNowMs();
    ShowStatus(tr("Connecting..."));
}

void AVWizardPanelVideo::OnFirstFrame() {
    receivingFrames_ = true;
    cameraStartTime_ = 0;
    labStatusMsg_->hide();
    // The question can only be answered once there is a picture, so Yes and No stay disabled from
    // entering state 0 until this point.
    btnYes_->setEnabled(true);
    btnNo_->setEnabled(true);
}

void AVWizardPanelVideo::ShowCameraFailure(const std::string& reason) {
    // The state change comes first because state 1 writes "Webcam not found" itself when the list
    // is empty. In the other order that text would replace the reason.
    p_UpdateCameraPanel(1);
    ShowStatus(QString::fromStdString(
        (ZumiFormat(tr("Failed to start camera. %1%", "camera device failed to start. provide reason if any.").toStdString()) %
         reason)
            .str()));
}

// Puts the failure picture in place of the preview. State 0 turns the placeholder off and sets the
// normal picture again.
void AVWizardPanelVideo::ShowCameraFailImage() {
    videoWidget_->ShowPlaceholder(true);
    videoWidget_->SetPlaceholderImage(QImage(kVideoCamVisualFail));
    videoWidget_->update();
}

void AVWizardPanelVideo::p_UpdateCameraPanel(int state) {
    state_ = state;
    switch (state) {
        case 0:
            // UpdateCameraList comes here on each poll that finds cameras. Without this return, a
            // working preview would get "Loading..." over it and lose its Yes and No buttons every
            // few seconds.
            if (receivingFrames_) return;
            // Entering the preview withdraws an earlier failure. State 1 leaves the verdict alone,
            // since troubleshooting may still succeed, and state 2 sets it to false.
            cameraWorks_ = true;
            ShowStatus(tr("Loading..."));
            panelNoWebcam_->hide();
            panelSetup_->hide();
            panelWebcamDoesNotWork_->hide();
            panelPreviewYesNo_->show();
            videoWidget_->ShowPlaceholder(false);
            videoWidget_->SetPlaceholderImage(QImage(kVideoCamVisual));
            btnYes_->setEnabled(false);
            btnNo_->setEnabled(false);
            comboCamera_->show();
            break;
        case 1:
            panelNoWebcam_->hide();
            panelWebcamDoesNotWork_->hide();
            panelPreviewYesNo_->hide();
            panelSetup_->hide();
            // The same state has two faces. With no camera known the page asks for one to be
            // plugged in and hides the empty list; with at least one it shows the troubleshooting
            // steps and keeps the list, so that another camera can be tried.
            if (cameras_.empty()) {
                panelNoWebcam_->show();
                comboCamera_->hide();
                ShowCameraFailImage();
                ShowStatus(tr("Webcam not found", "webcam not found"));
            } else {
                panelSetup_->show();
                comboCamera_->show();
            }
            break;
        case 2:
            cameraWorks_ = false;
            panelNoWebcam_->hide();
            panelSetup_->hide();
            panelPreviewYesNo_->hide();
            panelWebcamDoesNotWork_->show();
            labContactSupport_->setVisible(!AVWizardStartedFromLink());
            ShowCameraFailImage();
            comboCamera_->hide();
            break;
        default:
            // An unknown number is only logged. It is already stored in state_, but the panels
            // stay as they were.
            zumiLog("void AVWizardPanelVideo::p_UpdateCameraPanel(....) unknown case", 0);
            break;
    }
}

void AVWizardPanelVideo::UpdateCameraList(const std::vector<CameraInfo_t>& list, int selected) {
    // The stored list may itself be passed in to redraw the page, and then there is nothing to
    // copy.
    if (&list != &cameras_) cameras_ = list;
    if (cameras_.empty()) {
        p_UpdateCameraPanel(1);
    } else {
        // Starts the deadline here too, so that a camera that is listed but never reports a start
        // still times out. A running deadline is not touched; restarting it at each poll would
        // mean that 20 seconds are never reached.
        if (cameraStartTime_ == 0 && !receivingFrames_) cameraStartTime_ = AVWizardNowMs();
        QStringList names;
        for (const CameraInfo_t& camera : cameras_) names << QString::fromStdString(camera.name);
        // Clearing and refilling the list changes its current index, and that signal would end in
        // selectCamera although the user chose nothing. The earlier blocking state is put back
        // afterwards, not simply false.
        const bool blocked = comboCamera_->blockSignals(true);
        comboCamera_->clear();
        comboCamera_->addItems(names);
        comboCamera_->setEnabled(true);
        // A selection outside the list is ignored. With two cameras 0 and 1 are applied, while -1
        // or 2 leaves the entry that Qt selects by itself.
        if (selected >= 0 && selected < comboCamera_->count()) comboCamera_->setCurrentIndex(selected);
        comboCamera_->blockSignals(blocked);
        // Makes the popup at least as wide as its longest entry, so that long camera names are not
        // cut off.
        comboCamera_->view()->setMinimumWidth(comboCamera_->view()->sizeHintForColumn(0));
        p_UpdateCameraPanel(0);
    }
    comboCamera_->setEnabled(!cameras_.empty());
}

void AVWizardPanelVideo::p_RefreshTimerSlot() {
    const uint32_t now = AVWizardNowMs();
    // The limit itself does not count as passed. After a poll at 10000 a tick at 13000 gives
    // exactly 3000 and waits, and one at 13100 polls. scanNow_ skips the wait once.
    if (scanNow_ || now - lastListPoll_ > kVideoListPollMs) {
        lastListPoll_ = now;
        std::vector<CameraInfo_t> cameras;
        int selected = -1;
        // The hook may be unset. The list then stays empty and the poll changes nothing.
        if (const auto list = zumiUI::AVSetupCameras::Get().listCameras) list(cameras, selected);
        // An empty answer is ignored, so a poll never moves the page to "no webcam" and a running
        // scan goes on until its deadline. A list with cameras ends the scan.
        if (!cameras.empty()) {
            webcamScanStartTime_ = 0;
            UpdateCameraList(cameras, selected);
        }
        scanNow_ = false;
    }
    if (cameraStartTime_ != 0 && now - cameraStartTime_ > kVideoCameraStartMs) {
        // Cleared first, so that one missed deadline is reported once and not again on each tick.
        // With a start at 5000, a tick at 25100 gives 20100 and fails the camera.
        cameraStartTime_ = 0;
        p_UpdateCameraPanel(1);
        // State 1 draws the failure picture only when the list is empty, so it is set here for a
        // camera that is listed but does not start. The status text comes last and replaces any
        // written by the state change.
        ShowCameraFailImage();
        ShowStatus(tr("Failed to start camera", "failed to start camera"));
    }
    if (webcamScanStartTime_ != 0 && now - webcamScanStartTime_ > kVideoWebcamScanMs) {
        webcamScanStartTime_ = 0;
        // The scan found nothing in time, so the two buttons that Continue had disabled can be
        // used again.
        btnPlugWebcamContinue_->setEnabled(true);
        btnNoWebcam_->setEnabled(true);
        ShowStatus(tr("Webcam not found", "webcam not found"));
    }
}

// All three ways forward end here. They differ only in the verdict already stored: Next belongs to
// state 2, where cameraWorks_ is false. Without a wizard the click does nothing.
void AVWizardPanelVideo::p_OnBtnPreviewYes() {
    if (wizard_) wizard_->GoToPage(CAVWizardWindow::kPageSpeaker);
}
void AVWizardPanelVideo::p_OnBtnSeeMyself() { p_OnBtnPreviewYes(); }
void AVWizardPanelVideo::p_OnBtnNext() { p_OnBtnPreviewYes(); }
void AVWizardPanelVideo::p_OnBtnPreviewNo() { p_UpdateCameraPanel(1); }
void AVWizardPanelVideo::p_OnBtnCameraDoesNotWork() { p_UpdateCameraPanel(2); }
// Having no webcam is recorded just like a broken one, so both reach the summary as a failed
// camera.
void AVWizardPanelVideo::p_OnBtnNoWebcam() { p_UpdateCameraPanel(2); }

void AVWizardPanelVideo::p_OnBtnPlugWebcamContinue() {
    // Does not scan by itself. The flag makes the next timer tick, at most about 100 ms away, ask
    // for the list at once; further tries follow at the normal polling pace until the scan
    // deadline.
    scanNow_ = true;
    btnPlugWebcamContinue_->setEnabled(false);
    btnNoWebcam_->setEnabled(false);
    webcamScanStartTime_ = AVWizardNowMs();
    ShowStatus(tr("Scanning for new webcam...", "scanning for new webcam"));
}

void AVWizardPanelVideo::p_OnComboCameraIndexChanged(int index) {
    // The rows match cameras_ one to one because UpdateCameraList fills the list from it in order.
    // The check drops -1, which Qt sends when nothing is selected.
    if (index < 0 || index >= static_cast<int>(cameras_.size())) return;
    if (const auto select = zumiUI::AVSetupCameras::Get().selectCamera)
        select(cameras_[static_cast<size_t>(index)].deviceId);
}

void AVWizardPanelVideo::p_UpdateInputHeight(const QSizeF& newSize) {
    // The fraction is cut off and 6 pixels are added, so a document height of 80.7 gives 86. Equal
    // minimum and maximum then fix the height at that value.
    const int height = static_cast<int>(newSize.height()) + 6;
    editTroubleshoot_->setMinimumHeight(height);
    editTroubleshoot_->setMaximumHeight(height);
}
