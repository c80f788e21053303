/*
 * Builds the audio settings page for the main microphone, the extra microphones, the speaker and
 * ringing, and keeps it in step with the audio engine. The engine is reached through the hooks in
 * AVSetupAudio, which may be unset and so are tested before a call. A user's change goes from a
 * widget's signal to a hook, the microphone settings or ZumiConfig. An engine event comes back
 * through a subscription and a queued signal to a slot, which sets the widget with its signals
 * blocked so that the value is not sent out again. In the main microphone and speaker lists row 0
 * is the default device and device n stands in row n + 1.
 */
#include "Windows/settings/audio_settings_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "Windows/QtGUI/CheckBoxCustom.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtWheellessComboBox.h"
#include "Windows/avsetup/AVSetupWaveFormWidget.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"

namespace {
// A bordered box for one group of controls. The style rule selects by object name, so the border
// and background stay on the frame and do not spread to the labels and combos inside it. A caller
// that adds rules later has to append to this sheet, as the extra microphone's panel does, since
// setStyleSheet replaces the old one.
QWidget* AudioSettingsFrame(QWidget* parent, const char* name) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(QString("#%1 { border: 1px solid #E3E3E3; background-color: #FBFBFB; }").arg(name));
    return frame;
}

QLabel* Header(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSize(11);
    label->setFont(bold);
    return label;
}

// The combo starts disabled with a placeholder row, and stays so until a fill function clears it
// and enables it. For the two engine lists that happens only once p_UpdateAudioSettings finds the
// engine running.
QtWheellessComboBox* DeviceCombo(const char* name, QWidget* parent) {
    auto* combo = new QtWheellessComboBox(parent);
    combo->setObjectName(name);
    combo->setView(new QListView(combo));
    combo->addItem(QObject::tr("Initializing...", "initializing devices text of device selection combo box - settings"));
    combo->setEnabled(false);
    return combo;
}

// The engine's devices of one type. Without the hook the list is empty, which FillDeviceCombo
// shows as a disabled "(none)" row.
zumiUI::AVSetupDeviceList Devices(int type) {
    const auto devices = zumiUI::AVSetupAudio::Get().devices;
    return devices ? devices(type) : zumiUI::AVSetupDeviceList{};
}

// An unset hook counts as no audio, so callers need only one test.
bool AudioExists() {
    const auto exists = zumiUI::AVSetupAudio::Get().exists;
    return exists && exists();
}

// The list's texts into the combo at the shown index, without a signal.
void FillDeviceCombo(QComboBox* combo, const zumiUI::AVSetupDeviceList& list, bool explicitChoice) {
    // clear() and addItems() both move the current index. Unblocked, each move would reach the
    // index handler and switch the engine's device during a mere refresh. The previous blocked
    // state is put back at the end, so a caller that had already blocked the combo keeps it
    // blocked.
    const bool blocked = combo->blockSignals(true);
    combo->clear();
    combo->setEnabled(!list.names.empty());
    combo->addItems(AudioDeviceListTexts(list.names, list.defaultIndex));
    int index = 0;
    // Without an explicit choice row 0, the default entry, stays selected even though a real
    // device is in use behind it. With one, selected = 2 gives row 3; selected = -1 with
    // defaultIndex = 1 gives row 2; and -1 for both gives row 0.
    if (explicitChoice) index = (list.selected >= 0 ? list.selected : list.defaultIndex) + 1;
    // The upper bound is never below 0, because AudioDeviceListTexts returns at least one text
    // even for an empty list. An index past the end lands on the last row.
    combo->setCurrentIndex(std::clamp(index, 0, combo->count() - 1));
    combo->blockSignals(blocked);
    // Widens the popup to its longest text, so that long device names can be read even when the
    // combo itself is narrow.
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0));
}

// Tells a device the user picked from one that is merely the default: an empty stored choice, or
// no hook to ask, means the default is followed.
bool StoredChoice(int type) {
    const auto stored = zumiUI::AVSetupAudio::Get().storedChoice;
    return stored && !stored(type).empty();
}

// Moves the slider without valueChanged, which would otherwise write a level just read from the
// device or the config straight back to it.
void SetSlider(QSlider* slider, int value) {
    const bool blocked = slider->blockSignals(true);
    slider->setValue(value);
    slider->blockSignals(blocked);
}

// Blocks the inner check box, where the change starts. Handlers of the box do not run, so anything
// they would also update, such as the enabled state of other controls, is left to the caller.
void SetBox(CheckBoxCustom* box, bool on) {
    const bool blocked = box->chkBox->blockSignals(true);
    box->chkBox->setChecked(on);
    box->chkBox->blockSignals(blocked);
}

// Reads one optional flag of the main microphone, index 0. The caller passes the field to look up
// and the member that holds it, and the two must match. A missing record or an unset flag counts
// as on.
bool MicrophoneFlag(MicrophoneSettingField field, std::optional<bool> MicrophoneDeviceSettings::*member) {
    const auto record = GetMicrophoneDeviceSetting(0, field);
    return record && (*record).*member ? *((*record).*member) : true;
}
}  // namespace

// Rows for a device combo: the default entry first, then each device in order. Names {"A", "B"}
// with defaultIndex 1 give "Default Device: [B]", "A", "B". The device handlers subtract 1 from
// the row to get the device, so exactly one row may stand before the names.
QStringList AudioDeviceListTexts(const std::vector<std::string>& names, int defaultIndex) {
    QStringList texts;
    if (names.empty()) {
        texts << QObject::tr("Default Device: (none)");
        return texts;
    }
    // A default index that is negative or past the end falls back to the first device; names is
    // not empty here, so names[0] exists.
    const size_t d = defaultIndex >= 0 && static_cast<size_t>(defaultIndex) < names.size() ? size_t(defaultIndex) : 0;
    // The marker has a percent sign on both sides, so it is swapped as a whole with replace();
    // arg() would fill in %1 and leave the last percent sign in the text.
    texts << QObject::tr("Default Device: [%1%]").replace("%1%", QString::fromStdString(names[d]));
    for (const std::string& name : names) texts << QString::fromStdString(name);
    return texts;
}

// Runs in three steps whose order matters: the widgets are built, the processing boxes get their
// first state, and only then are the signals connected, so that nothing set up here reaches the
// engine or the config. Device lists and levels are not read yet; showEvent does that.
AudioSettingsWidget::AudioSettingsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("AudioSettingsWidget");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // Microphone.
    auto* header = new QHBoxLayout;
    header->addWidget(Header(tr("Microphone", "microphone section header - audio settings"), "labMic", this), 1);
    btnMicMuted_ = new QPushButton(tr("Muted", "text on muted button - audio settings"), this);
    btnMicMuted_->setObjectName("btnMicMuted");
    btnMicMuted_->setIcon(QIcon(":/images/images/notification_muted.svg"));
    btnMicMuted_->setIconSize(QSize(24, 24));
    // Shown only while the microphone is muted, and a click on it unmutes.
    btnMicMuted_->hide();
    header->addWidget(btnMicMuted_);
    column->addLayout(header);
    QWidget* device = AudioSettingsFrame(this, "containerMicrophone");
    auto* deviceRow = new QHBoxLayout(device);
    deviceRow->setContentsMargins(15, 15, 15, 15);
    auto* labMicDev = new QLabel(tr("Device", "device selection - settings"), device);
    labMicDev->setObjectName("labMicDev");
    deviceRow->addWidget(labMicDev);
    comboMicrophone_ = DeviceCombo("comboMicrophone", device);
    deviceRow->addWidget(comboMicrophone_, 1);
    column->addWidget(device);

    containerVolume_ = AudioSettingsFrame(this, "containerVolume");
    auto* volumeRow = new QHBoxLayout(containerVolume_);
    volumeRow->setContentsMargins(15, 15, 15, 15);
    auto* labMicVol = new QLabel(tr("Volume", "volume selection - settings"), containerVolume_);
    labMicVol->setObjectName("labMicVol");
    volumeRow->addWidget(labMicVol);
    sliderMicVol_ = new QSlider(Qt::Horizontal, containerVolume_);
    sliderMicVol_->setObjectName("sliderMicVol");
    // The volume sliders on this page share the range 0 to 255, and p_UpdateSpeakerVolumeSlider
    // drops any reading outside it.
    sliderMicVol_->setRange(0, 255);
    volumeRow->addWidget(sliderMicVol_, 1);
    widget_ = new AVSetupWaveFormWidget(containerVolume_);
    widget_->setObjectName("widget");
    widget_->setMaximumWidth(100);
    widget_->setMinimumSize(100, 30);
    // The waveform widget asks for the level through this function. It captures nothing and looks
    // the hook up on each call, so a hook set later is picked up; until then it returns a level
    // and gain of 0.
    widget_->SetLevelSource([] {
        uint16_t level = 0;
        float gain = 0;
        if (const auto read = zumiUI::AVSetupAudio::Get().localLevel) read(&level, &gain);
        return std::pair<uint16_t, float>{level, gain};
    });
    volumeRow->addWidget(widget_);
    column->addWidget(containerVolume_);

    chkProcessing_ = new CheckBoxCustom(this);
    chkProcessing_->setObjectName("chkAudioProcessing");
    chkProcessing_->labText->setText(tr("Audio processing", "Audio processing"));
    chkProcessing_->labDescription->hide();
    chkAGC_ = new CheckBoxCustom(this);
    chkAGC_->setObjectName("chkAutoGainControl");
    chkAGC_->labText->setText(tr("Auto Gain Control", "AGC option on mic - audio settings"));
    chkAGC_->labDescription->setText(tr("Automatically adjust microphone volume to moderate audible level",
                                        "AGC option description on mic - audio settings"));
    chkAEC_ = new CheckBoxCustom(this);
    chkAEC_->setObjectName("chkEchoCancellation");
    chkAEC_->labText->setText(tr("Acoustic Echo Cancellation", "AEC option on mic - audio settings"));
    chkAEC_->labDescription->setText(tr("Minimize audio echo feedback", "AEC option description on mic - audio settings"));
    for (CheckBoxCustom* box : {chkProcessing_, chkAGC_, chkAEC_}) column->addWidget(box);
    // The extra microphones belong to the microphone section: their panels and the button that
    // adds one stand below the main microphone, above the speaker.
    auxArea_ = new QWidget(this);
    auxArea_->setObjectName("auxMicrophones");
    auto* aux = new QVBoxLayout(auxArea_);
    aux->setContentsMargins(0, 0, 0, 0);
    column->addWidget(auxArea_);
    btnAddAuxMicrophone_ = new QPushButton(tr("Add Microphone"), this);
    btnAddAuxMicrophone_->setObjectName("btnAddAuxMicrophone");
    column->addWidget(btnAddAuxMicrophone_, 0, Qt::AlignLeft);

    // Speaker.
    column->addWidget(Header(tr("Speaker", "speaker section header - audio settings"), "labSpeaker", this));
    QWidget* panelSpeaker = AudioSettingsFrame(this, "panelSpeaker");
    auto* speakerColumn = new QVBoxLayout(panelSpeaker);
    speakerColumn->setContentsMargins(15, 15, 15, 15);
    auto* speakerRow = new QHBoxLayout;
    speakerColumn->addLayout(speakerRow);
    speakerRow->addWidget(new QLabel(tr("Device", "device selection - settings"), panelSpeaker));
    comboSpeaker_ = DeviceCombo("comboSpeaker", panelSpeaker);
    speakerRow->addWidget(comboSpeaker_, 1);
    btnPlayTest_ = new QPushButton(tr("Test", "play test sound - audio settings"), panelSpeaker);
    btnPlayTest_->setObjectName("btnPlayTest");
    speakerRow->addWidget(btnPlayTest_);
    auto* speakerVolumeRow = new QHBoxLayout;
    speakerVolumeRow->addWidget(new QLabel(tr("Volume", "volume selection - settings"), panelSpeaker));
    sliderSpeakerVol_ = new QSlider(Qt::Horizontal, panelSpeaker);
    sliderSpeakerVol_->setObjectName("sliderSpeakerVol");
    sliderSpeakerVol_->setRange(0, 255);
    speakerVolumeRow->addWidget(sliderSpeakerVol_, 1);
    speakerColumn->addLayout(speakerVolumeRow);
    column->addWidget(panelSpeaker);

    // Ringing.
    column->addWidget(Header(tr("Ringing", "ringing section header - audio settings"), "labRinging", this));
    QWidget* panelRinging = AudioSettingsFrame(this, "panelRinging");
    auto* ringing = new QVBoxLayout(panelRinging);
    ringing->setContentsMargins(15, 15, 15, 15);
    auto* ringRow = new QHBoxLayout;
    ringRow->addWidget(new QLabel(tr("Device", "device selection - settings"), panelRinging));
    comboRingingSpeaker_ = DeviceCombo("comboRingingSpeaker", panelRinging);
    ringRow->addWidget(comboRingingSpeaker_, 1);
    btnPlayRinging_ = new QPushButton(tr("Test", "play ring - audio settings"), panelRinging);
    btnPlayRinging_->setObjectName("btnPlayRinging");
    ringRow->addWidget(btnPlayRinging_);
    ringing->addLayout(ringRow);
    auto* ringVolumeRow = new QHBoxLayout;
    ringVolumeRow->addWidget(new QLabel(tr("Volume", "volume selection - settings"), panelRinging));
    sliderRingVol_ = new QSlider(Qt::Horizontal, panelRinging);
    sliderRingVol_->setObjectName("sliderRingVol");
    sliderRingVol_->setRange(0, 255);
    ringVolumeRow->addWidget(sliderRingVol_, 1);
    ringing->addLayout(ringVolumeRow);
    // The classic ringtone waits behind "Advanced", a link that shows and hides it.
    btnRingingAdvancedOptions_ =
        new QPushButton(tr("Advanced", "advanced options button text - settings"), panelRinging);
    btnRingingAdvancedOptions_->setObjectName("btnRingingAdvancedOptions");
    btnRingingAdvancedOptions_->setFlat(true);
    btnRingingAdvancedOptions_->setCursor(Qt::PointingHandCursor);
    btnRingingAdvancedOptions_->setStyleSheet(
        "QPushButton { color: #2F9CD4; text-decoration: underline; font-size: 9pt; border: none; }");
    ringing->addWidget(btnRingingAdvancedOptions_, 0, Qt::AlignLeft);
    panelAdvanceRinging_ = new QWidget(panelRinging);
    panelAdvanceRinging_->setObjectName("panelAdvanceRinging");
    auto* advanced = new QVBoxLayout(panelAdvanceRinging_);
    advanced->setContentsMargins(19, 0, 0, 0);
    chkClassicRingtone_ =
        new QCheckBox(tr("Classic Ringtone", "classic ringtone option on ringing - audio settings"), panelAdvanceRinging_);
    chkClassicRingtone_->setObjectName("chkClassicRingtone");
    advanced->addWidget(chkClassicRingtone_);
    panelAdvanceRinging_->hide();
    ringing->addWidget(panelAdvanceRinging_);
    connect(btnRingingAdvancedOptions_, &QPushButton::clicked, this, [this] {
        // isHidden() looks at the panel's own flag, while isVisible() would also be false when a
        // parent is not shown. The toggle therefore depends only on the panel itself.
        panelAdvanceRinging_->setVisible(panelAdvanceRinging_->isHidden());
        // The page's height changes with the panel: its layout is redone once the event is over.
        QTimer::singleShot(0, this, [this] {
            if (layout()) layout()->activate();
        });
    });
    column->addWidget(panelRinging);
    // Takes up the spare height, so the sections stay together at the top of a tall window.
    column->addStretch(1);
    connect(btnAddAuxMicrophone_, &QPushButton::clicked, this, &AudioSettingsWidget::p_OnBtnAddAuxMicrophone);

    SetBox(chkProcessing_, IsMicrophoneAudioProcessing(0));
    // The handler that ties these two boxes to audio processing is not connected yet, and SetBox
    // is silent anyway, so their first enabled state is set by hand.
    chkAGC_->setEnabled(chkProcessing_->chkBox->isChecked());
    chkAEC_->setEnabled(chkProcessing_->chkBox->isChecked());

    connect(comboMicrophone_, &QComboBox::currentIndexChanged, this, &AudioSettingsWidget::p_OnComboMicrophoneIndexChanged);
    connect(comboSpeaker_, &QComboBox::currentIndexChanged, this, &AudioSettingsWidget::p_OnComboSpeakerIndexChanged);
    connect(comboRingingSpeaker_, &QComboBox::currentIndexChanged, this,
            &AudioSettingsWidget::p_OnComboRingingSpeakerIndexChanged);
    connect(sliderMicVol_, &QSlider::valueChanged, this, &AudioSettingsWidget::p_OnSliderMicrophoneVolume);
    connect(sliderRingVol_, &QSlider::valueChanged, this, &AudioSettingsWidget::p_OnSliderRingingVolume);
    connect(sliderSpeakerVol_, &QSlider::valueChanged, this, &AudioSettingsWidget::p_OnSliderSpeakerVolume);
    connect(btnMicMuted_, &QPushButton::clicked, this, &AudioSettingsWidget::p_OnBtnMicMuted);
    connect(btnPlayTest_, &QPushButton::clicked, this, &AudioSettingsWidget::p_OnBtnPlayTest);
    connect(btnPlayRinging_, &QPushButton::clicked, this, &AudioSettingsWidget::p_OnBtnPlayRinging);
    connect(chkClassicRingtone_, &QCheckBox::stateChanged, this, &AudioSettingsWidget::p_OnChkClassicRingtone);
    // Feed 0 is the main microphone. Gain control and echo cancellation are only greyed out when
    // processing goes off; their ticks are kept and show again when it comes back.
    connect(chkProcessing_, &CheckBoxCustom::stateChanged, this, [this](int s) {
        if (const auto enable = zumiUI::AVSetupAudio::Get().enableAudioProcessing) enable(0, s == Qt::Checked);
        chkAGC_->setEnabled(s == Qt::Checked);
        chkAEC_->setEnabled(s == Qt::Checked);
    });
    connect(chkAGC_, &CheckBoxCustom::stateChanged, this, [this](int s) {
        if (const auto agc = zumiUI::AVSetupAudio::Get().enableAGC) agc(s == Qt::Checked);
        containerVolume_->setEnabled(s == Qt::Checked);
    });
    connect(chkAEC_, &CheckBoxCustom::stateChanged, this, [](int s) {
        if (const auto aec = zumiUI::AVSetupAudio::Get().enableAEC) aec(s == Qt::Checked);
    });
    // Queued connections let the engine's callbacks emit from whatever thread they run on: the
    // slot runs later in this widget's own event loop, where touching widgets is allowed. The
    // first two signals both lead to a full refresh, the others to one control each.
    connect(this, &AudioSettingsWidget::OnAudioEngineInitialized, this, &AudioSettingsWidget::p_UpdateAudioSettings,
            Qt::QueuedConnection);
    connect(this, &AudioSettingsWidget::OnAudioDeviceChange, this, &AudioSettingsWidget::p_UpdateAudioSettings,
            Qt::QueuedConnection);
    connect(this, &AudioSettingsWidget::OnRecordingVolumeChangeEvt, this, &AudioSettingsWidget::p_OnRecordingVolumeChangeEvt,
            Qt::QueuedConnection);
    connect(this, &AudioSettingsWidget::OnRecordingMuteChangeEvt, this, &AudioSettingsWidget::p_OnRecordingMuteChangeEvt,
            Qt::QueuedConnection);
    connect(this, &AudioSettingsWidget::OnSpeakerVolumeChangeEvt, this, &AudioSettingsWidget::p_OnSpeakerVolumeChangeEvt,
            Qt::QueuedConnection);
    connect(this, &AudioSettingsWidget::OnAudioAECChangeEvt, this, &AudioSettingsWidget::p_OnAudioAECChangeEvt,
            Qt::QueuedConnection);
}

// Ends the subscription made in showEvent, whose callbacks hold this pointer. A page that was
// never shown, or whose subscription failed, has none to end.
AudioSettingsWidget::~AudioSettingsWidget() {
    if (subscribed_) AVWizardUnsubscribe(this);
}

// Subscribes on the first show and stays subscribed while hidden. If subscribing fails,
// subscribed_ stays false and the next show tries again.
void AudioSettingsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!subscribed_) {
        subscribed_ = AVWizardSubscribe(this, {3, 8, 9, 10, 11, 12, 16}, [this] { emit OnAudioEngineInitialized(); },
                                        [this] { emit OnAudioDeviceChange(); });
        // The single-control events are added only after the main subscription succeeded, so a
        // failed attempt leaves none behind for the next show to double. The callbacks just emit;
        // the work is done in the queued slots.
        if (subscribed_)
            if (const auto subscribe = zumiUI::AVSetupAudio::Get().subscribe) {
                subscribe(this, {7}, [this] { emit OnRecordingVolumeChangeEvt(); });
                subscribe(this, {2}, [this] { emit OnRecordingMuteChangeEvt(); });
                subscribe(this, {6}, [this] { emit OnSpeakerVolumeChangeEvt(); });
                subscribe(this, {5}, [this] { emit OnAudioAECChangeEvt(); });
            }
    }
    // Called directly as well as by events, because the engine may have been running before the
    // page subscribed, and then no start event would come to fill the lists.
    p_UpdateAudioSettings();
    if (const auto start = zumiUI::AVSetupAudio::Get().startSettingsVoiceEngine) start();
}

// Counterpart of the start in showEvent: the settings voice engine is wanted only while the page
// can be seen.
void AudioSettingsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (const auto stop = zumiUI::AVSetupAudio::Get().stopSettingsVoiceEngine) stop();
}

// Brings the whole page up to date from the engine, the stored microphone settings and the config.
// It runs on each show and after each engine start or device change, so it has to be repeatable:
// lists are refilled, and panels already present are kept. Everything is set silently.
void AudioSettingsWidget::p_UpdateAudioSettings() {
    const zumiUI::AVSetupAudio audio = zumiUI::AVSetupAudio::Get();
    // Before the engine has started its devices are not known yet: the lists stay at
    // "Initializing..." (not "(none)", as if there were no microphone) until it says it runs.
    if (!audio.exists || !audio.exists() || !audio.initialized || !audio.initialized()) return;
    btnMicMuted_->setVisible(audio.localMuted && audio.localMuted());
    // Existing extra panels are refreshed along with this list. Those created on the next line
    // fill their own list in their constructor, so no second pass is needed.
    p_UpdateMicrophoneList();
    for (uint8_t id : StoredAuxMicrophoneFeeds()) p_AddAuxMicrophoneWidget(id);
    if (audio.micVolume) SetSlider(sliderMicVol_, audio.micVolume());
    SetBox(chkAGC_, MicrophoneFlag(MicrophoneSettingField::AGC, &MicrophoneDeviceSettings::agc));
    const bool aec = MicrophoneFlag(MicrophoneSettingField::EchoCancellation, &MicrophoneDeviceSettings::echoCancellation);
    containerVolume_->setEnabled(aec);
    p_UpdateSpeakerList();
    p_UpdateSpeakerVolumeSlider(false, 0);
    p_UpdateRingingDeviceList();
    // The config lock is held just long enough to copy the two values; the widgets are changed
    // after it is released.
    int alert = 128;
    bool classic = false;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        alert = config.audioAlertLevel;
        classic = config.classicRingtone;
    }
    SetSlider(sliderRingVol_, alert);
    SetBox(chkAEC_, aec);
    SetBox(chkProcessing_, IsMicrophoneAudioProcessing(0));
    // This is a plain QCheckBox, which SetBox does not take, so the blocking is written out.
    // Unblocked, each refresh would save the config through p_OnChkClassicRingtone.
    const bool blocked = chkClassicRingtone_->blockSignals(true);
    chkClassicRingtone_->setChecked(classic);
    chkClassicRingtone_->blockSignals(blocked);
}

void AudioSettingsWidget::p_UpdateMicrophoneList() {
    FillDeviceCombo(comboMicrophone_, Devices(zumiUI::AVSetupAudio::kMicrophones),
                    StoredChoice(zumiUI::AVSetupAudio::kMicrophones));
    p_UpdateAuxMicrophoneWidgets();
}

// Run after a device change and after a choice in any panel, because a device taken by one extra
// microphone has to leave the lists of the others, and a released one has to return.
void AudioSettingsWidget::p_UpdateAuxMicrophoneWidgets() {
    for (auto& [id, panel] : panels_) panel->UpdateMicComboList();
}

// Stores a new extra microphone, announces its feed and then shows its panel. The panel comes last
// because its constructor reads the stored settings of that id.
void AudioSettingsWidget::p_OnBtnAddAuxMicrophone() {
    // Looks for the lowest free id, starting at 1 because 0 is the main microphone. Stored ids 1
    // and 2, met in that order, give 3; a lone 2 leaves 1. One pass is enough only when the ids
    // come in ascending order.
    uint8_t id = 1;
    for (uint8_t used : StoredAuxMicrophoneFeeds())
        if (used == id) ++id;
    AddMicrophoneDevice(id);
    if (const auto announce = zumiUI::AVSetupAudio::Get().announceMicFeedAdded) announce(id);
    p_AddAuxMicrophoneWidget(id);
}

// Does nothing for a feed that already has a panel except set the button again, so
// p_UpdateAudioSettings can call it for each stored feed on every refresh.
void AudioSettingsWidget::p_AddAuxMicrophoneWidget(uint8_t feedId) {
    if (!panels_.count(feedId)) {
        auto* panel = new MicrophoneAuxSettingsWidget(feedId, auxArea_);
        panels_[feedId] = panel;
        // The panel deletes itself after this signal, so only the pointer is dropped here. Left in
        // panels_, it would be used after deletion by the next p_UpdateAuxMicrophoneWidgets.
        connect(panel, &MicrophoneAuxSettingsWidget::OnRemoved, this, [this, feedId] {
            panels_.erase(feedId);
            btnAddAuxMicrophone_->show();
        });
        connect(panel, &MicrophoneAuxSettingsWidget::OnSelectionChanged, this, &AudioSettingsWidget::p_UpdateAuxMicrophoneWidgets);
        auxArea_->layout()->addWidget(panel);
    }
    // One extra microphone is offered at a time.
    btnAddAuxMicrophone_->setVisible(panels_.empty());
}

void AudioSettingsWidget::p_UpdateSpeakerList() {
    FillDeviceCombo(comboSpeaker_, Devices(zumiUI::AVSetupAudio::kSpeakers), StoredChoice(zumiUI::AVSetupAudio::kSpeakers));
}

// Unlike the other two lists this one names no devices: its two fixed rows stand for the config
// flag, row 0 for off and row 1 for on. It is enabled by hand because DeviceCombo creates it
// disabled.
void AudioSettingsWidget::p_UpdateRingingDeviceList() {
    bool both = false;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        both = config.audioRingOnDefaultDevice;
    }
    const bool blocked = comboRingingSpeaker_->blockSignals(true);
    comboRingingSpeaker_->clear();
    comboRingingSpeaker_->addItem(tr("Selected speaker", "selected audio speaker device"));
    // The sound server's default speaker: the desktop's own sounds play there.
    comboRingingSpeaker_->addItem(tr("Selected speaker and system default device"));
    comboRingingSpeaker_->setCurrentIndex(both ? 1 : 0);
    comboRingingSpeaker_->setEnabled(true);
    comboRingingSpeaker_->blockSignals(blocked);
}

// Row 0, the default entry, is passed on as -1 and row 3 as device 2. An index of -1 means the
// combo has no current row and is ignored, so it cannot be taken for the default.
void AudioSettingsWidget::p_OnComboMicrophoneIndexChanged(int index) {
    if (index < 0) return;
    if (const auto set = zumiUI::AVSetupAudio::Get().setDevice) set(zumiUI::AVSetupAudio::kMicrophones, index < 1 ? -1 : index - 1);
}

void AudioSettingsWidget::p_OnComboSpeakerIndexChanged(int index) {
    if (index < 0) return;
    const int deviceIndex = index < 1 ? -1 : index - 1;
    if (const auto set = zumiUI::AVSetupAudio::Get().setDevice) set(zumiUI::AVSetupAudio::kSpeakers, deviceIndex);
    // The new device is named outright, so the slider shows that speaker's volume without
    // depending on the switch above having taken effect.
    p_UpdateSpeakerVolumeSlider(true, deviceIndex);
}

// Shows a speaker's volume on the slider. With useGivenDevice false the hook gets -1 and
// deviceIndex is ignored. With it true, device 2 is read as 2, while -1, the default row, is first
// turned into the default speaker's index, for instance 1.
void AudioSettingsWidget::p_UpdateSpeakerVolumeSlider(bool useGivenDevice, int deviceIndex) {
    const auto read = zumiUI::AVSetupAudio::Get().speakerVolume;
    if (!read) return;
    int index = -1;
    if (useGivenDevice) index = deviceIndex == -1 ? Devices(zumiUI::AVSetupAudio::kSpeakers).defaultIndex : deviceIndex;
    const int level = read(index);
    // A speaker whose volume the sound server does not give keeps the slider where it is.
    if (level >= 0 && level <= 255) SetSlider(sliderSpeakerVol_, level);
}

void AudioSettingsWidget::p_OnSliderSpeakerVolume(int v) {
    if (const auto set = zumiUI::AVSetupAudio::Get().setSpeakerVolume) set(v);
}

// Changes can come from outside the page or be the echo of the user's own drag. Applying an echo
// during the drag would pull the handle back to an older position.
void AudioSettingsWidget::p_OnSpeakerVolumeChangeEvt() {
    // A slider the user holds keeps the user's value.
    if (sliderSpeakerVol_->isSliderDown()) return;
    p_UpdateSpeakerVolumeSlider(false, 0);
}

// Only row 1 turns the flag on. As in the other handlers that write the config, the lock covers
// both the change and Save(), so no other holder of the lock can alter the config between them.
void AudioSettingsWidget::p_OnComboRingingSpeakerIndexChanged(int index) {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    config.audioRingOnDefaultDevice = index == 1;
    config.Save();
}

void AudioSettingsWidget::p_OnSliderMicrophoneVolume(int v) {
    if (const auto set = zumiUI::AVSetupAudio::Get().setMicVolume) set(v);
}

// Stores the ring volume and applies it at once. Without audio neither happens, and the next
// refresh puts the slider back to the stored level.
void AudioSettingsWidget::p_OnSliderRingingVolume(int v) {
    if (!AudioExists()) return;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        config.audioAlertLevel = v;
        config.Save();
    }
    // Called after the block above has released the config lock, so the alert code does not run
    // under it.
    zumiUI::SetAlertVolume(std::clamp(v, 0, 255));
}

void AudioSettingsWidget::p_OnRecordingVolumeChangeEvt() {
    // A slider the user holds keeps the user's value.
    if (sliderMicVol_->isSliderDown()) return;
    if (const auto read = zumiUI::AVSetupAudio::Get().micVolume) SetSlider(sliderMicVol_, read());
}

// Asks for the current state instead of taking it from the event, so several queued events in a
// row still end on the right one.
void AudioSettingsWidget::p_OnRecordingMuteChangeEvt() {
    const auto muted = zumiUI::AVSetupAudio::Get().localMuted;
    btnMicMuted_->setVisible(muted && muted());
}

void AudioSettingsWidget::p_OnAudioAECChangeEvt() {
    // The audio service switches echo cancellation only to what the microphone's setting says.
    SetBox(chkAEC_, MicrophoneFlag(MicrophoneSettingField::EchoCancellation, &MicrophoneDeviceSettings::echoCancellation));
}

void AudioSettingsWidget::p_OnBtnMicMuted() {
    const zumiUI::AVSetupAudio audio = zumiUI::AVSetupAudio::Get();
    if (audio.muteLocal) audio.muteLocal(false);
    // The state is read back after the request, so the button stays in view if the microphone is
    // still muted.
    btnMicMuted_->setVisible(audio.localMuted && audio.localMuted());
}

void AudioSettingsWidget::p_OnBtnPlayTest() { zumiUI::PlayAlert(6, 255); }

void AudioSettingsWidget::p_OnBtnPlayRinging() { zumiUI::PlayAlert(0, -1); }

void AudioSettingsWidget::p_OnChkClassicRingtone(int nState) {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    config.classicRingtone = nState == Qt::Checked;
    config.Save();
}

// Ids of the extra microphones in the order the settings give them. Index 0, the main microphone,
// and the "no device" marker are left out, so no panel is made for either.
std::vector<uint8_t> StoredAuxMicrophoneFeeds() {
    std::vector<uint8_t> ids;
    for (const auto& [index, record] : GetEffectiveMicrophoneSettings())
        if (index != 0 && index != kNoDeviceIndex) ids.push_back(index);
    return ids;
}

// One extra microphone's panel. It builds the controls, loads the stored values of its feed,
// connects the handlers and last applies the theme. The feed must be stored already, or the
// controls show their defaults.
MicrophoneAuxSettingsWidget::MicrophoneAuxSettingsWidget(uint8_t feedId, QWidget* parent) : QWidget(parent), feedId_(feedId) {
    setObjectName(QString("MicrophoneAuxSettingsWidget_%1").arg(feedId));
    setWindowTitle("Aux Microphone settings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    auto* header = new QHBoxLayout;
    comboDeviceLabel_ = new QtWheellessComboBox(this);
    comboDeviceLabel_->setObjectName("comboDeviceLabel");
    comboDeviceLabel_->addItem(tr("Aux Mic", "Aux Mic"));
    comboDeviceLabel_->addItem(tr("Stethoscope"));
    header->addWidget(comboDeviceLabel_, 1);
    btnRemoveMicrophone_ = new QPushButton(tr("Remove"), this);
    btnRemoveMicrophone_->setObjectName("btnRemoveMicrophone");
    header->addWidget(btnRemoveMicrophone_);
    column->addLayout(header);
    QWidget* device = AudioSettingsFrame(this, "containerMicrophone");
    auto* deviceRow = new QHBoxLayout(device);
    deviceRow->addWidget(new QLabel(tr("Device", "device selection - settings"), device));
    comboMicrophone_ = DeviceCombo("comboMicrophone", device);
    deviceRow->addWidget(comboMicrophone_, 1);
    column->addWidget(device);
    QWidget* remote = AudioSettingsFrame(this, "containerAllowRemote");
    auto* remoteRow = new QHBoxLayout(remote);
    auto* remoteTexts = new QVBoxLayout;
    remoteTexts->addWidget(new QLabel(tr("Allow Remote", "allow remote control of shared desktop"), remote));
    auto* description = new QLabel(tr("Allow remote users to switch to this device during a meeting"), remote);
    description->setWordWrap(true);
    remoteTexts->addWidget(description);
    remoteRow->addLayout(remoteTexts, 1);
    comboAllowRemote_ = new QtWheellessComboBox(remote);
    comboAllowRemote_->setObjectName("comboAllowRemote");
    remoteRow->addWidget(comboAllowRemote_);
    column->addWidget(remote);
    processing_ = new CheckBoxCustom(this);
    processing_->setObjectName("chkAuxProcessing");
    processing_->labText->setText(tr("Audio processing", "Audio processing"));
    processing_->labDescription->hide();
    column->addWidget(processing_);

    const auto record = GetMicrophoneDeviceSetting(feedId_, MicrophoneSettingField::Label);
    const QString label = record && record->label && !record->label->empty() ? QString::fromStdString(*record->label)
                                                                            : tr("Aux Mic", "Aux Mic");
    comboDeviceLabel_->blockSignals(true);
    // Selects the row whose text equals the stored label. A label that matches neither row leaves
    // the first one, "Aux Mic", selected.
    comboDeviceLabel_->setCurrentText(label);
    comboDeviceLabel_->blockSignals(false);
    comboAllowRemote_->blockSignals(true);
    // Each row carries its permission value as item data, which the handler below casts back to
    // RemotePermission. The rows are added in the order 0, 1, 2, so the stored value also serves
    // as the row index.
    comboAllowRemote_->addItem(tr("Don't Allow"), 0);
    comboAllowRemote_->addItem(tr("Only Moderators", "Only Moderators"), 1);
    comboAllowRemote_->addItem(tr("Everyone", "Everyone"), 2);
    const auto permission = GetMicrophoneDeviceSetting(feedId_, MicrophoneSettingField::RemotePermission);
    // A feed without a stored permission shows "Don't Allow", and a stored value outside 0 to 2 is
    // brought to the nearest row.
    comboAllowRemote_->setCurrentIndex(permission && permission->remotePermission
                                           ? std::clamp(static_cast<int>(*permission->remotePermission), 0, 2)
                                           : 0);
    comboAllowRemote_->blockSignals(false);
    SetBox(processing_, IsMicrophoneAudioProcessing(feedId_));

    // The stored settings go first, so that the microphone information sent afterwards no longer
    // lists this feed. OnRemoved then lets the page forget the panel before it is deleted.
    // deleteLater() is needed because this code runs inside a signal of the panel's own button.
    connect(btnRemoveMicrophone_, &QPushButton::clicked, this, [this] {
        RemoveMicrophoneDevice(feedId_);
        CopyUserMicrophoneSettingsToGlobal();
        const zumiUI::AVSetupAudio audio = zumiUI::AVSetupAudio::Get();
        if (audio.sendMicrophoneInfo) audio.sendMicrophoneInfo();
        if (audio.removeMicFeed) audio.removeMicFeed(feedId_);
        emit OnRemoved();
        deleteLater();
    });
    connect(comboMicrophone_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Rows and entries_ run in parallel, so a row without an entry is ignored. The heading row
        // has an entry with empty id and name, and choosing it passes those on as the device.
        if (i < 0 || i >= static_cast<int>(entries_.size())) return;
        // A copy, because UpdateMicComboList clears entries_, and a reference into it would dangle
        // if the list were rebuilt while the setters run.
        const Entry entry = entries_[static_cast<size_t>(i)];
        if (const auto set = zumiUI::AVSetupAudio::Get().setMicrophoneDevice)
            set(feedId_, entry.id, entry.name);
        else {
            // Without the engine hook the choice is still written to the stored settings, so it is
            // not lost.
            SetMicrophoneDevicePath(feedId_, entry.id);
            SetMicrophoneDeviceName(feedId_, entry.name);
        }
        // Comes after the choice has been stored: the page answers by refilling the list of every
        // panel, this one included, and those lists are built from the stored paths.
        emit OnSelectionChanged();
    });
    connect(comboDeviceLabel_, &QComboBox::currentIndexChanged, this, [this](int) {
        // The label is saved before the information is sent, so that what goes out can already
        // include it; the permission handler below keeps the same order.
        SetMicrophoneDeviceLabel(feedId_, comboDeviceLabel_->currentText().toStdString());
        if (const auto send = zumiUI::AVSetupAudio::Get().sendMicrophoneInfo) send();
    });
    connect(comboAllowRemote_, &QComboBox::currentIndexChanged, this, [this](int i) {
        SetMicrophoneRemotePermission(feedId_, static_cast<RemotePermission>(comboAllowRemote_->itemData(i).toInt()));
        if (const auto send = zumiUI::AVSetupAudio::Get().sendMicrophoneInfo) send();
    });
    connect(processing_, &CheckBoxCustom::stateChanged, this,
            [this](int state) {
                if (const auto enable = zumiUI::AVSetupAudio::Get().enableAudioProcessing) enable(feedId_, state == Qt::Checked);
            });
    UpdateMicComboList();
    // The panel's own colours follow the dark theme: frames, lists and the remove button.
    setStyleSheet(
        "QWidget#containerMicrophone[theme=\"darkBlue\"] QLabel, QWidget#containerAllowRemote[theme=\"darkBlue\"] QLabel "
        "{ color: white; }\n"
        "QComboBox#comboMicrophone, QComboBox#comboAllowRemote { background: white; }\n"
        "QComboBox#comboMicrophone[theme=\"darkBlue\"], QComboBox#comboAllowRemote[theme=\"darkBlue\"] "
        "{ background: #202020; color: white; }\n"
        "QComboBox#comboMicrophone::drop-down[theme=\"darkBlue\"], QComboBox#comboAllowRemote::drop-down[theme=\"darkBlue\"] "
        "{ background: #999B96; }\n"
        "QComboBox#comboDeviceLabel { font-weight: bold; font-size: 11pt; background: white; }\n"
        "QComboBox#comboDeviceLabel[theme=\"darkBlue\"] { background: #202020; color: white; }\n"
        "QPushButton#btnRemoveMicrophone { background: #FDFDFD; border: 1px solid #D0D0D0; border-radius: 5px; "
        "padding: 5px; }\n"
        "QPushButton#btnRemoveMicrophone:hover { background: #E0EEF9; border: 1px solid #006BBE; }\n"
        "QPushButton#btnRemoveMicrophone[theme=\"darkBlue\"] { background: #404040; color: white; }");
    // The frames carry their own sheet, which wins over the panel's.
    for (QWidget* frame : {device, remote})
        frame->setStyleSheet(frame->styleSheet() +
                             QString("\n#%1[theme=\"darkBlue\"] { background-color: #404040; }").arg(frame->objectName()));
    const QString theme = QString::fromStdString(UIThemeName());
    for (QWidget* w : {static_cast<QWidget*>(btnRemoveMicrophone_), device, remote,
                       static_cast<QWidget*>(comboDeviceLabel_), static_cast<QWidget*>(comboAllowRemote_),
                       static_cast<QWidget*>(comboMicrophone_)}) {
        // A style rule that tests a property is not evaluated again when the property changes.
        // Unpolishing and polishing the widget makes the style apply the [theme=...] rules with
        // the new value. The property is set on each widget the rules name, as it is not
        // inherited.
        w->setProperty("theme", theme);
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->ensurePolished();
    }
}

// Refills the device list and keeps combo rows and entries_ in step: each addItem has its
// push_back. With a stored device that is unplugged, the rows are that device, the heading, then
// the devices on offer. If it is plugged in or none is stored, the heading comes first.
void MicrophoneAuxSettingsWidget::UpdateMicComboList() {
    const std::string stored = GetMicrophoneDevicePath(feedId_);
    const zumiUI::AVSetupDeviceList list = Devices(zumiUI::AVSetupAudio::kMicrophones);
    entries_.clear();
    const bool blocked = comboMicrophone_->blockSignals(true);
    comboMicrophone_->clear();
    // Row 0 is right in two cases: an unplugged stored device stands there, and with nothing
    // stored the heading does. Only a stored device found in the list moves the selection.
    int select = 0;
    bool present = false;
    for (const std::string& id : list.ids) present = present || (!stored.empty() && id == stored);
    if (!stored.empty() && !present) {
        const auto record = GetMicrophoneDeviceSetting(feedId_, MicrophoneSettingField::DeviceName);
        // Shows the name saved with the device, or its id when no name was saved. Keeping the row
        // lets the user see the choice, and it is selected again by itself once the device
        // returns.
        const std::string name = record && record->deviceName ? *record->deviceName : stored;
        entries_.push_back({stored, name});
        comboMicrophone_->addItem(tr("(Unplugged) ", "referring to a device that is not plugged in") + QString::fromStdString(name));
    }
    if (!list.names.empty()) {
        entries_.push_back({});
        comboMicrophone_->addItem("---- " + tr("Select from list") + " ----");
        // Names and ids are parallel lists; the loop stops at the shorter one, so neither is read
        // past its end.
        for (size_t i = 0; i < list.names.size() && i < list.ids.size(); ++i) {
            const std::string& id = list.ids[i];
            const uint8_t user = FindMicrophoneDeviceByPath(id);
            // Leaves out a device held by another extra microphone. One held by this feed stays,
            // and so does the main microphone's, feed 0. For feed 1, a device of feed 2 is skipped
            // while those of feeds 0 and 1 are listed.
            if (user != kNoDeviceIndex && user != feedId_ && user != 0) continue;
            entries_.push_back({id, list.names[i]});
            comboMicrophone_->addItem(QString::fromStdString(list.names[i]));
            // The row was just added, so it is the last one: with the heading and two devices
            // before it, count() is 4 and the selection becomes 3.
            if (id == stored) select = comboMicrophone_->count() - 1;
        }
    } else {
        // The single row still gets an empty entry, so entries_ matches the combo even when there
        // is nothing to choose.
        entries_.push_back({});
        comboMicrophone_->addItem("---- " + tr("No device. Plug in additional audio device for selection") + " ----");
    }
    comboMicrophone_->setCurrentIndex(select);
    // The combo stays enabled even with no devices, unlike the main lists, so that its message or
    // an unplugged device can still be read in the popup.
    comboMicrophone_->setEnabled(true);
    comboMicrophone_->blockSignals(blocked);
    comboMicrophone_->view()->setMinimumWidth(comboMicrophone_->view()->sizeHintForColumn(0));
}
