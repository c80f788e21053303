/*
 * Runs the microphone check as a small state machine: state 0 asks whether the picture turns red,
 * state 1 offers another device, state 2 reports failure. p_UpdateMicPanel alone switches states
 * and sets what is visible, whether the level timer runs and the verdict in deviceWorks_. While
 * the page is visible in state 0 or 1, the timer feeds the local level to the meter and swaps the
 * pictures. Service events refill the device list, and the user's pick in it goes back to the
 * service. Yes, "turns red" and Done lead to the summary page.
 */
#include "Windows/avsetup/AVWizardPanelMicrophone.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"
#include "Windows/avsetup/AVWizardVolumeDotsWidget.h"
#include "Windows/avsetup/AVWizardWindow.h"

namespace {
QLabel* MicPagePicture(QWidget* parent, QLayout* layout, const char* name, const char* image) {
    auto* label = AVWizardChild<QLabel>(parent, layout, name);
    label->setPixmap(QPixmap(image));
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    return label;
}
}  // namespace

AVWizardPanelMicrophone::AVWizardPanelMicrophone(QWidget* parent) : QWidget(parent) {
    const AVWizardPanels panels = AVWizardBuildPage(this, "panelMicrophone", 687, 554, "line_2");
    panelLeft_ = panels.left;
    panelRight_ = panels.right;
    QVBoxLayout* left = panels.leftColumn;
    labMicrophoneTitle_ = AVWizardChild<QLabel>(panelLeft_, left, "labMicrophoneTitle");
    QFont bold = labMicrophoneTitle_->font();
    bold.setBold(true);
    bold.setPointSize(10);
    labMicrophoneTitle_->setFont(bold);
    // The three panels that follow share the left column, and p_UpdateMicPanel shows one of them
    // at a time.
    panelYesNo_ = AVWizardChild<QWidget>(panelLeft_, left, "panelYesNo");
    auto* yesNo = new QVBoxLayout(panelYesNo_);
    labMicTurnRed_ = AVWizardChild<QLabel>(panelYesNo_, yesNo, "labMicTurnRed");
    auto* answers = new QHBoxLayout;
    yesNo->addLayout(answers);
    btnYes_ = AVWizardChild<QPushButton>(panelYesNo_, answers, "btnYes");
    btnNo_ = AVWizardChild<QPushButton>(panelYesNo_, answers, "btnNo");
    panelTroubleshoot_ = AVWizardChild<QWidget>(panelLeft_, left, "panelTroubleshoot");
    auto* troubleshoot = new QVBoxLayout(panelTroubleshoot_);
    labChooseDifferntMic_ = AVWizardChild<QLabel>(panelTroubleshoot_, troubleshoot, "labChooseDifferntMic");
    btnMicTurnsRed_ = AVWizardChild<QPushButton>(panelTroubleshoot_, troubleshoot, "btnMicTurnsRed");
    AVWizardChild<QFrame>(panelTroubleshoot_, troubleshoot, "line")->setFrameShape(QFrame::HLine);
    btnMicDoesNotWork_ = AVWizardChild<QPushButton>(panelTroubleshoot_, troubleshoot, "btnMicDoesNotWork");
    panelDoesNotWork_ = AVWizardChild<QWidget>(panelLeft_, left, "panelDoesNotWork");
    auto* doesNotWork = new QVBoxLayout(panelDoesNotWork_);
    labMicDoesNotWork_ = AVWizardChild<QLabel>(panelDoesNotWork_, doesNotWork, "labMicDoesNotWork");
    labContactSupport_ = AVWizardChild<QLabel>(panelDoesNotWork_, doesNotWork, "labContactSupport");
    labContactSupport_->setWordWrap(true);
    btnDone_ = AVWizardChild<QPushButton>(panelDoesNotWork_, doesNotWork, "btnDone");
    // The stretch comes last here, so the questions stay at the top of the left panel.
    left->addStretch(1);

    QVBoxLayout* right = panels.rightColumn;
    imgMic_ = MicPagePicture(panelRight_, right, "imgMic", ":/images/images/audio_video_wizard/micVisual.png");
    imgMicFail_ = MicPagePicture(panelRight_, right, "imgMicFail", ":/images/images/audio_video_wizard/micVisualFail.png");
    imgMicActive_ =
        MicPagePicture(panelRight_, right, "imgMicActive", ":/images/images/audio_video_wizard/micVisualActive.png");
    volumeDotsWidget_ = AVWizardChild<AVWizardVolumeDotsWidget>(panelRight_, right, "volumeDotsWidget");
    volumeDotsWidget_->setMinimumSize(155, 44);
    volumeDotsWidget_->setMaximumWidth(155);
    comboMicrophones_ = AVWizardChild<QComboBox>(panelRight_, right, "comboMicrophones");
    // This blank entry goes in before the index signal is connected, so it reaches no slot;
    // AVWizardPrepareList clears it again.
    comboMicrophones_->addItem(QString());

    ApplyTexts();
    // The theme is set on existing buttons only, so this has to follow the creation of the last
    // one.
    AVWizardApplyTheme(this, panelLeft_, panelRight_);
    volumeDotsWidget_->activeColor = QColor("#AA1112");

    levelTimer_ = new QTimer(this);
    levelTimer_->setInterval(100);
    connect(levelTimer_, &QTimer::timeout, this, &AVWizardPanelMicrophone::p_UpdateVolumeDots);
    connect(btnYes_, &QPushButton::clicked, this, &AVWizardPanelMicrophone::p_OnBtnPreviewYes);
    connect(btnNo_, &QPushButton::clicked, this, &AVWizardPanelMicrophone::p_OnBtnPreviewNo);
    connect(btnMicTurnsRed_, &QPushButton::clicked, this, &AVWizardPanelMicrophone::p_OnBtnMicTurnsRed);
    connect(btnMicDoesNotWork_, &QPushButton::clicked, this, &AVWizardPanelMicrophone::p_OnBtnMicDoesNotWork);
    connect(btnDone_, &QPushButton::clicked, this, &AVWizardPanelMicrophone::p_OnBtnDone);
    connect(comboMicrophones_, &QComboBox::currentIndexChanged, this,
            &AVWizardPanelMicrophone::p_OnComboMicrophoneIndexChanged);
    // The audio service's events come on its threads; these hop to ours.
    connect(this, &AVWizardPanelMicrophone::OnAudioEngineInitialized, this,
            &AVWizardPanelMicrophone::p_OnAudioEngineInitialized);
    connect(this, &AVWizardPanelMicrophone::OnAudioDeviceChange, this,
            &AVWizardPanelMicrophone::p_OnAudioDeviceChange);

    AVWizardPrepareList(comboMicrophones_);
    // The panels, pictures and timer must all exist by this call. engineReady_ is still false, so
    // Yes and No start out disabled, and the page is not visible yet, so the timer stays off.
    p_UpdateMicPanel(0);
    // The callbacks only emit signals and touch no widget, because they may run on the service's
    // threads.
    subscribed_ = AVWizardSubscribe(this, {8, 9, 10, 11}, [this] { emit OnAudioEngineInitialized(); },
                                    [this] { emit OnAudioDeviceChange(); });
    // The engine may have started before this page existed, in which case no start event is to be
    // expected. Asking after subscribing, not before, leaves no gap in which a start could be
    // missed.
    p_UpdateMicComboList();
}

AVWizardPanelMicrophone::~AVWizardPanelMicrophone() {
    // The callbacks hold a raw pointer to this page, so they have to be withdrawn before it is
    // gone. The flag skips this when the service took no subscription.
    if (subscribed_) AVWizardUnsubscribe(this);
}

void AVWizardPanelMicrophone::ApplyTexts() {
    labMicrophoneTitle_->setText(tr("Microphone", "microphone section header - audio settings"));
    setWindowTitle(labMicrophoneTitle_->text());
    labMicTurnRed_->setText(tr("Try speaking at a normal volume.\nDo you see the mic turning red?"));
    btnYes_->setText(tr("Yes", "yes"));
    btnNo_->setText(tr("No", "no"));
    labChooseDifferntMic_->setText(
        tr("Please choose a different microphone.\n\n1. Make sure microphone is turn on.\n2. Try selecting a different "
           "microphone.\n\nDo you see the mic turning red?"));
    btnMicTurnsRed_->setText(tr("Yes, microphone turns red"));
    btnMicDoesNotWork_->setText(tr("Microphone does not work"));
    labMicDoesNotWork_->setText(tr("Your microphone does not seem to work."));
    btnDone_->setText(tr("Done"));
    labContactSupport_->setText(AVWizardContactText());
}

void AVWizardPanelMicrophone::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The state is applied again because p_UpdateMicPanel starts the timer only on a visible page,
    // which the call in the constructor could not satisfy. A page that was left in state 1 or 2
    // comes back in that state.
    p_UpdateMicPanel(state_);
}

void AVWizardPanelMicrophone::hideEvent(QHideEvent* event) {
    // A hidden page needs no meter; showEvent starts the sampling again where the state calls for
    // it.
    levelTimer_->stop();
    QWidget::hideEvent(event);
}

void AVWizardPanelMicrophone::p_UpdateMicPanel(int state) {
    state_ = state;
    switch (state) {
        case 0:
        case 1:
            panelYesNo_->setVisible(state == 0);
            panelTroubleshoot_->setVisible(state == 1);
            panelDoesNotWork_->hide();
            imgMic_->show();
            imgMicFail_->hide();
            imgMicActive_->hide();
            comboMicrophones_->show();
            volumeDotsWidget_->setEnabled(true);
            // Without this check the constructor's call would begin sampling before the page is
            // ever shown.
            if (isVisible()) levelTimer_->start();
            if (state == 0) {
                // Only state 0 resets the verdict. State 1 leaves it alone, so answering No does
                // not yet count as a failed device; state 2 does that.
                deviceWorks_ = true;
                btnYes_->setEnabled(engineReady_);
                btnNo_->setEnabled(engineReady_);
            }
            break;
        case 2:
            panelYesNo_->hide();
            panelTroubleshoot_->hide();
            panelDoesNotWork_->show();
            imgMicFail_->show();
            imgMic_->hide();
            imgMicActive_->hide();
            comboMicrophones_->hide();
            volumeDotsWidget_->Clear();
            volumeDotsWidget_->setEnabled(false);
            // The timer has to stop here: a further tick would hide the failure picture and show
            // one of the other two.
            levelTimer_->stop();
            deviceWorks_ = false;
            labContactSupport_->setVisible(!AVWizardStartedFromLink());
            break;
        default:
            zumiLog("void AVWizardPanelMicrophone::p_UpdateMicPanel(....) unknown case", 0);
            break;
    }
}

void AVWizardPanelMicrophone::p_UpdateMicComboList() {
    const zumiUI::AVSetupAudio audio = zumiUI::AVSetupAudio::Get();
    // Until the engine is up the list keeps its "Initializing..." entry and the answers stay
    // disabled. The start event calls this again.
    if (!audio.initialized || !audio.initialized()) return;
    // Nothing sets this back to false, so a later return to state 0 leaves the answers enabled.
    engineReady_ = true;
    btnYes_->setEnabled(true);
    btnNo_->setEnabled(true);
    // Without a devices callback the list is empty, which the fill shows as "(none)" in a disabled
    // box.
    const zumiUI::AVSetupDeviceList devices =
        audio.devices ? audio.devices(zumiUI::AVSetupAudio::kMicrophones) : zumiUI::AVSetupDeviceList{};
    AVWizardFillDeviceList(comboMicrophones_, devices,
                           audio.storedChoice ? audio.storedChoice(zumiUI::AVSetupAudio::kMicrophones) : std::string());
}

void AVWizardPanelMicrophone::p_OnAudioEngineInitialized() { p_UpdateMicComboList(); }
void AVWizardPanelMicrophone::p_OnAudioDeviceChange() { p_UpdateMicComboList(); }

void AVWizardPanelMicrophone::p_OnComboMicrophoneIndexChanged(int row) {
    // Qt reports -1 when a combo box has no current entry; that is no choice of a device.
    if (row < 0) return;
    volumeDotsWidget_->Clear();
    // This undoes the row layout of AVWizardFillDeviceList: row 0, the default entry, is passed as
    // -1, and row 3 as device index 2.
    if (const auto set = zumiUI::AVSetupAudio::Get().setDevice)
        set(zumiUI::AVSetupAudio::kMicrophones, row == 0 ? -1 : row - 1);
}

void AVWizardPanelMicrophone::p_UpdateVolumeDots() {
    // Both values start at 0, so without a localLevel callback the meter is still fed, with
    // silence.
    uint16_t level = 0;
    float gain = 0;
    if (const auto read = zumiUI::AVSetupAudio::Get().localLevel) read(&level, &gain);
    // The level is scaled before it is pushed: level 1000 with gain 0.5 arrives as 500, and a gain
    // of 0 pushes 0.
    volumeDotsWidget_->PushLevel(static_cast<int>(static_cast<uint16_t>(static_cast<int>(level * gain))));
    // The sum is read after the push, so the newest sample already counts. The two pictures take
    // turns on it and are never shown together.
    const bool loud = volumeDotsWidget_->SampleSum() > 0;
    imgMic_->setVisible(!loud);
    imgMicActive_->setVisible(loud);
    imgMicFail_->hide();
}

void AVWizardPanelMicrophone::MoveOn() {
    // wizard_ is null until SetWizard is called, and the buttons then do nothing. All three ways
    // out lead to the same page; what differs is deviceWorks_, which is false after Done.
    if (wizard_) wizard_->GoToPage(CAVWizardWindow::kPageSummary);
}

void AVWizardPanelMicrophone::p_OnBtnPreviewYes() { MoveOn(); }
void AVWizardPanelMicrophone::p_OnBtnMicTurnsRed() { MoveOn(); }
void AVWizardPanelMicrophone::p_OnBtnDone() { MoveOn(); }
void AVWizardPanelMicrophone::p_OnBtnPreviewNo() { p_UpdateMicPanel(1); }
void AVWizardPanelMicrophone::p_OnBtnMicDoesNotWork() { p_UpdateMicPanel(2); }
