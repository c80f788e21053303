/*
 * Runs the speaker check in four states: 0 offers the test sound, 1 asks whether it is heard, 2
 * offers another device, 3 reports failure. Playing leads from 0 or 2 to 1; there Yes goes on to
 * the microphone page and No to 2, from which the user can play again or give up into 3.
 * p_UpdateSpeakerPanel sets the widgets, the level timer and the verdict for each state. The sound
 * is tracked apart from the state, in soundPlaying_, so that the destructor can end it. Service
 * events refill the device list.
 */
#include "Windows/avsetup/AVWizardPanelSpeaker.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"
#include "Windows/avsetup/AVWizardVolumeDotsWidget.h"
#include "Windows/avsetup/AVWizardWindow.h"

namespace {
// Both play buttons come from here so that they look the same. They carry their own style sheet
// because the page's button rules and AVWizardApplyTheme address QPushButton, which a QToolButton
// is not.
QToolButton* SpeakerPlayButton(QWidget* parent, QLayout* layout, const char* name) {
    auto* button = AVWizardChild<QToolButton>(parent, layout, name);
    QIcon icon;
    icon.addPixmap(QPixmap(":/images/images/audio_video_wizard/PlayTestSound.png"), QIcon::Normal);
    icon.addPixmap(QPixmap(":/images/images/audio_video_wizard/PlayTestSound_Pressed.png"), QIcon::Active);
    button->setIcon(icon);
    button->setIconSize(QSize(28, 28));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setStyleSheet(
        "QToolButton { border: none; background-color: #5BBFF5; color: white; font-weight: bold;"
        " padding: 5px 15px 5px 15px; } QToolButton:hover { background-color: #389CD2; }");
    return button;
}
}  // namespace

AVWizardPanelSpeaker::AVWizardPanelSpeaker(QWidget* parent) : QWidget(parent) {
    const AVWizardPanels panels = AVWizardBuildPage(this, "panelSpeaker", 678, 684, "line");
    panelLeft_ = panels.left;
    panelRight_ = panels.right;
    QVBoxLayout* left = panels.leftColumn;
    labTitle_ = AVWizardChild<QLabel>(panelLeft_, left, "labTitle");
    QFont bold = labTitle_->font();
    bold.setBold(true);
    bold.setPointSize(10);
    labTitle_->setFont(bold);
    // Four panels share the left column from here on, one for each state in the order 0 to 3.
    panelPlayTestSound_ = AVWizardChild<QWidget>(panelLeft_, left, "panelPlayTestSound");
    auto* play = new QVBoxLayout(panelPlayTestSound_);
    labInstructions_ = AVWizardChild<QLabel>(panelPlayTestSound_, play, "labInstructions");
    btnPlayTestSound_ = SpeakerPlayButton(panelPlayTestSound_, play, "btnPlayTestSound");
    panelDoYouHear_ = AVWizardChild<QWidget>(panelLeft_, left, "panelDoYouHear");
    auto* hear = new QVBoxLayout(panelDoYouHear_);
    labRingtoneQuestion_ = AVWizardChild<QLabel>(panelDoYouHear_, hear, "labRingtoneQuestion");
    auto* answers = new QHBoxLayout;
    hear->addLayout(answers);
    btnYes_ = AVWizardChild<QPushButton>(panelDoYouHear_, answers, "btnYes");
    btnNo_ = AVWizardChild<QPushButton>(panelDoYouHear_, answers, "btnNo");
    panelChooseDifferentSpeaker_ = AVWizardChild<QWidget>(panelLeft_, left, "panelChooseDifferentSpeaker");
    auto* choose = new QVBoxLayout(panelChooseDifferentSpeaker_);
    labChooseAnotherDev_ = AVWizardChild<QLabel>(panelChooseDifferentSpeaker_, choose, "labChooseAnotherDev");
    btnPlayTestSound2_ = SpeakerPlayButton(panelChooseDifferentSpeaker_, choose, "btnPlayTestSound2");
    btnSpeakerDoesNotWork_ = AVWizardChild<QPushButton>(panelChooseDifferentSpeaker_, choose, "btnSpeakerDoesNotWork");
    panelSpeakerNotWorking_ = AVWizardChild<QWidget>(panelLeft_, left, "panelSpeakerNotWorking");
    auto* notWorking = new QVBoxLayout(panelSpeakerNotWorking_);
    labSpeakerDoesntWork_ = AVWizardChild<QLabel>(panelSpeakerNotWorking_, notWorking, "labSpeakerDoesntWork");
    labContactSupport_ = AVWizardChild<QLabel>(panelSpeakerNotWorking_, notWorking, "labContactSupport");
    labContactSupport_->setWordWrap(true);
    btnNext_ = AVWizardChild<QPushButton>(panelSpeakerNotWorking_, notWorking, "btnNext");
    // This takes up the free height below the panels, so the visible one stays at the top.
    left->addStretch(1);

    QVBoxLayout* right = panels.rightColumn;
    imgSpeaker_ = AVWizardChild<QLabel>(panelRight_, right, "imgSpeaker");
    imgSpeaker_->setPixmap(QPixmap(":/images/images/audio_video_wizard/speakerVisual.png"));
    imgSpeakerFail_ = AVWizardChild<QLabel>(panelRight_, right, "imgSpeakerFail");
    imgSpeakerFail_->setPixmap(QPixmap(":/images/images/audio_video_wizard/speakerVisualFail.png"));
    volumeDotsWidget_ = AVWizardChild<AVWizardVolumeDotsWidget>(panelRight_, right, "volumeDotsWidget");
    volumeDotsWidget_->setMinimumSize(155, 44);
    volumeDotsWidget_->setMaximumWidth(155);
    comboSpeakers_ = AVWizardChild<QComboBox>(panelRight_, right, "comboSpeakers");
    // Stands in for the list while the sound plays: the list is hidden in state 1 and this label
    // shows the entry that was chosen.
    labSpeakerName_ = AVWizardChild<QLabel>(panelRight_, right, "labSpeakerName");
    labSpeakerName_->setWordWrap(true);
    // A device's name is whatever it calls itself (a Bluetooth headset's is its owner's
    // choice): shown as it stands, never as markup.
    labSpeakerName_->setTextFormat(Qt::PlainText);

    ApplyTexts();
    // This has to come after the last push button is created, since the theme reaches only buttons
    // that already exist.
    AVWizardApplyTheme(this, panelLeft_, panelRight_);
    volumeDotsWidget_->activeColor = QColor("#649403");

    // The timer must exist before the first p_UpdateSpeakerPanel call, which stops it in each
    // state but 1.
    levelTimer_ = new QTimer(this);
    levelTimer_->setInterval(100);
    connect(levelTimer_, &QTimer::timeout, this, &AVWizardPanelSpeaker::p_UpdateVolumeDots);
    connect(btnYes_, &QPushButton::clicked, this, &AVWizardPanelSpeaker::p_OnBtnPreviewYes);
    connect(btnNo_, &QPushButton::clicked, this, &AVWizardPanelSpeaker::p_OnBtnPreviewNo);
    connect(btnPlayTestSound_, &QToolButton::clicked, this, &AVWizardPanelSpeaker::p_OnBtnPlayTestSound);
    connect(btnPlayTestSound2_, &QToolButton::clicked, this, &AVWizardPanelSpeaker::p_OnBtnPlayTestSound);
    connect(btnSpeakerDoesNotWork_, &QPushButton::clicked, this, &AVWizardPanelSpeaker::p_OnBtnSpeakerDoesNotWork);
    connect(btnNext_, &QPushButton::clicked, this, &AVWizardPanelSpeaker::p_OnBtnNext);
    connect(comboSpeakers_, &QComboBox::currentIndexChanged, this, &AVWizardPanelSpeaker::p_OnComboSpeakerIndexChanged);
    connect(this, &AVWizardPanelSpeaker::OnAudioEngineInitialized, this,
            &AVWizardPanelSpeaker::p_OnAudioEngineInitialized);
    connect(this, &AVWizardPanelSpeaker::OnAudioDeviceChange, this, &AVWizardPanelSpeaker::p_OnAudioDeviceChange);

    // engineReady_ is still false, so the play panel starts out disabled until a list refresh
    // finds the engine running.
    p_UpdateSpeakerPanel(0);
    // The index slot is already connected, so the list must be prepared by a function that blocks
    // its signals.
    AVWizardPrepareList(comboSpeakers_);
    // The lambdas only emit, and the connected slots do the widget work on the page's own thread.
    // The event list differs from the microphone page's in its last number.
    subscribed_ = AVWizardSubscribe(this, {8, 9, 10, 12}, [this] { emit OnAudioEngineInitialized(); },
                                    [this] { emit OnAudioDeviceChange(); });
    // This covers an engine that was running before the page subscribed. It comes after the
    // subscription so that a start in between is not lost.
    p_UpdateSpeakerComboList();
}

AVWizardPanelSpeaker::~AVWizardPanelSpeaker() {
    // "Next" leaves the sound looping for the next page; it must not outlive the wizard.
    if (soundPlaying_) zumiUI::StopAlert(zumiUI::kAlertTestSound);
    // The callbacks capture this page, so they must be withdrawn before its members are destroyed.
    if (subscribed_) AVWizardUnsubscribe(this);
}

void AVWizardPanelSpeaker::ApplyTexts() {
    labTitle_->setText(tr("Speaker Volume"));
    setWindowTitle(labTitle_->text());
    labInstructions_->setText(tr("1. Turn up your speaker volume.\n2. Press 'Play test sound'.\n3. Listen for the sound."));
    labRingtoneQuestion_->setText(tr("Do you hear the ring tone?"));
    btnYes_->setText(tr("Yes", "yes"));
    btnNo_->setText(tr("No", "no"));
    labChooseAnotherDev_->setText(
        tr("Please choose a different speaker device.\nPlay the test sound again.\n\n1. Make sure the volume is turned "
           "up.\n2. Try selecting a different speaker."));
    btnPlayTestSound_->setText(tr("Play test sound"));
    btnPlayTestSound2_->setText(tr("Play test sound"));
    btnSpeakerDoesNotWork_->setText(tr("Speaker does not work"));
    labSpeakerDoesntWork_->setText(tr("Your speaker does not seem to work."));
    btnNext_->setText(tr("Next"));
    labContactSupport_->setText(AVWizardContactText());
}

void AVWizardPanelSpeaker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // isVisible() is true by now, so a page that was hidden in state 1 gets its level timer back,
    // and the device name is read from the list again.
    p_UpdateSpeakerPanel(state_);
}

void AVWizardPanelSpeaker::hideEvent(QHideEvent* event) {
    // Only the meter stops with the page; a test sound that is playing goes on, and soundPlaying_
    // still records it.
    levelTimer_->stop();
    QWidget::hideEvent(event);
}

void AVWizardPanelSpeaker::p_UpdateSpeakerPanel(int state) {
    // The range is checked before anything is stored, so an unknown state leaves the page and
    // state_ as they were.
    if (state < 0 || state > 3) {
        zumiLog("void CAVSetupWizardGUI::UpdateSpeakerPanel(....) unknown case", 0);
        return;
    }
    state_ = state;
    panelPlayTestSound_->setVisible(state == 0);
    panelDoYouHear_->setVisible(state == 1);
    panelChooseDifferentSpeaker_->setVisible(state == 2);
    panelSpeakerNotWorking_->setVisible(state == 3);
    imgSpeaker_->setVisible(state != 3);
    imgSpeakerFail_->setVisible(state == 3);
    // A device can be picked only before playing or while choosing another, not while the sound is
    // being judged.
    comboSpeakers_->setVisible(state == 0 || state == 2);
    labSpeakerName_->setVisible(state == 1);
    // The label takes a copy of the entry, so for row 0 it reads like "Default Device: [name]". A
    // list refresh during state 1 does not change it; entering the state again does.
    if (state == 1) labSpeakerName_->setText(comboSpeakers_->currentText());
    if (state != 1) volumeDotsWidget_->Clear();
    volumeDotsWidget_->setEnabled(state != 3);
    // State 1 on a hidden page takes neither branch: the timer is left as it is, and showEvent
    // starts it.
    if (state == 1 && isVisible())
        levelTimer_->start();
    else if (state != 1)
        levelTimer_->stop();
    if (state == 0) {
        // States 1 and 2 leave the verdict alone, so only giving up in state 2, which leads to 3,
        // marks the speaker as failed.
        deviceWorks_ = true;
        panelPlayTestSound_->setEnabled(engineReady_);
    }
    if (state == 3) {
        deviceWorks_ = false;
        // The support line stays hidden in a run started from a sign-in link.
        labContactSupport_->setVisible(!AVWizardStartedFromLink());
    }
}

void AVWizardPanelSpeaker::p_UpdateSpeakerComboList() {
    const zumiUI::AVSetupAudio audio = zumiUI::AVSetupAudio::Get();
    // Before the engine is up nothing changes: the list stays at "Initializing..." and the play
    // panel stays disabled.
    if (!audio.initialized || !audio.initialized()) return;
    engineReady_ = true;
    // This acts on the panel even when another state hides it; engineReady_ keeps the result for
    // the next time state 0 is applied.
    panelPlayTestSound_->setEnabled(true);
    // A service without a devices callback yields an empty list, and the box then shows "(none)"
    // and is disabled.
    const zumiUI::AVSetupDeviceList devices =
        audio.devices ? audio.devices(zumiUI::AVSetupAudio::kSpeakers) : zumiUI::AVSetupDeviceList{};
    AVWizardFillDeviceList(comboSpeakers_, devices,
                           audio.storedChoice ? audio.storedChoice(zumiUI::AVSetupAudio::kSpeakers) : std::string());
}

void AVWizardPanelSpeaker::p_OnAudioEngineInitialized() { p_UpdateSpeakerComboList(); }
void AVWizardPanelSpeaker::p_OnAudioDeviceChange() { p_UpdateSpeakerComboList(); }

void AVWizardPanelSpeaker::p_OnComboSpeakerIndexChanged(int row) {
    // A combo box without a current entry reports -1, which must not be turned into a device
    // index.
    if (row < 0) return;
    // Row 0 is the default entry and is passed as -1; the others lie one above their device index,
    // so row 2 selects device 1. Without a setDevice callback the pick has no effect.
    if (const auto set = zumiUI::AVSetupAudio::Get().setDevice)
        set(zumiUI::AVSetupAudio::kSpeakers, row == 0 ? -1 : row - 1);
}

void AVWizardPanelSpeaker::p_UpdateVolumeDots() {
    // The callback is fetched anew on each tick, and while there is none the meter is fed 0.
    const auto level = zumiUI::AVSetupAudio::Get().speakerLevel;
    volumeDotsWidget_->PushLevel(level ? level() : 0);
}

void AVWizardPanelSpeaker::p_OnBtnPreviewYes() {
    zumiUI::StopAlert(zumiUI::kAlertTestSound);
    // Clearing the flag along with the stop keeps the destructor from stopping the sound a second
    // time.
    soundPlaying_ = false;
    if (wizard_) wizard_->GoToPage(CAVWizardWindow::kPageMicrophone);
}

void AVWizardPanelSpeaker::p_OnBtnPreviewNo() {
    // The sound ends before state 2 opens, so the user picks another device in silence and has to
    // press play again to hear it.
    zumiUI::StopAlert(zumiUI::kAlertTestSound);
    soundPlaying_ = false;
    p_UpdateSpeakerPanel(2);
}

void AVWizardPanelSpeaker::p_OnBtnPlayTestSound() {
    // Entering state 1 hides both play buttons, so the sound cannot be started twice in a row:
    // only Yes or No leads on, and both stop it first.
    p_UpdateSpeakerPanel(1);
    zumiUI::PlayAlert(zumiUI::kAlertTestSound, -1);
    // From here until Yes or No the destructor is responsible for ending the sound.
    soundPlaying_ = true;
}

void AVWizardPanelSpeaker::p_OnBtnSpeakerDoesNotWork() { p_UpdateSpeakerPanel(3); }

void AVWizardPanelSpeaker::p_OnBtnNext() {
    // No state change happens here: the page stays in state 3 with deviceWorks_ false, which is
    // how the failure remains readable after the page is left.
    if (wizard_) wizard_->GoToPage(CAVWizardWindow::kPageMicrophone);
}
