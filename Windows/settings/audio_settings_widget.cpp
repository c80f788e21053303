#include "Windows/settings/audio_settings_widget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/QtGUI/QtWheellessComboBox.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"
#include "Windows/avsetup/AVSetupWaveFormWidget.h"

namespace {
QWidget* AudioSettingsFrame(QWidget* parent, const char* name) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(QString("#%1 { border: 1px solid #E3E3E3; background-color: #FBFBFB; }").arg(name));
    return frame;
}
}  // namespace

AudioSettingsWidget::AudioSettingsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("AudioSettingsWidget");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    auto* labMic = new QLabel(tr("Microphone", "microphone section header - audio settings"), this);
    labMic->setObjectName("labMic");
    QFont bold = labMic->font();
    bold.setBold(true);
    bold.setPointSize(11);
    labMic->setFont(bold);
    header->addWidget(labMic, 1);
    column->addLayout(header);

    QWidget* device = AudioSettingsFrame(this, "containerMicrophone");
    auto* deviceRow = new QHBoxLayout(device);
    deviceRow->setContentsMargins(15, 15, 15, 15);
    auto* labMicDev = new QLabel(tr("Device"), device);
    labMicDev->setObjectName("labMicDev");
    deviceRow->addWidget(labMicDev);
    comboMicrophone_ = new QtWheellessComboBox(device);
    comboMicrophone_->setObjectName("comboMicrophone");
    comboMicrophone_->setView(new QListView(comboMicrophone_));
    comboMicrophone_->addItem(tr("Initializing..."));
    comboMicrophone_->setEnabled(false);
    deviceRow->addWidget(comboMicrophone_, 1);
    column->addWidget(device);

    QWidget* volume = AudioSettingsFrame(this, "containerVolume");
    auto* volumeRow = new QHBoxLayout(volume);
    volumeRow->setContentsMargins(15, 15, 15, 15);
    auto* labMicVol = new QLabel(tr("Volume"), volume);
    labMicVol->setObjectName("labMicVol");
    volumeRow->addWidget(labMicVol);
    widget_ = new AVSetupWaveFormWidget(volume);
    widget_->setObjectName("widget");
    widget_->setMaximumWidth(100);
    widget_->setMinimumSize(100, 30);
    widget_->SetLevelSource([] {
        uint16_t level = 0;
        float gain = 0;
        if (const auto read = zumiUI::AVSetupAudio::Get().localLevel) read(&level, &gain);
        return std::pair<uint16_t, float>{level, gain};
    });
    volumeRow->addWidget(widget_);
    volumeRow->addStretch(1);
    column->addWidget(volume);
    connect(comboMicrophone_, &QComboBox::currentIndexChanged, this, &AudioSettingsWidget::p_OnComboMicrophoneIndexChanged);
    connect(this, &AudioSettingsWidget::OnAudioDeviceChange, this, &AudioSettingsWidget::p_UpdateMicrophoneList,
            Qt::QueuedConnection);
}

AudioSettingsWidget::~AudioSettingsWidget() {
    if (subscribed_) AVWizardUnsubscribe(this);
}

void AudioSettingsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The device list fills once the engine is up, and follows devices that come and go.
    if (!subscribed_)
        subscribed_ = AVWizardSubscribe(this, {8, 9, 10, 11}, [this] { emit OnAudioDeviceChange(); },
                                        [this] { emit OnAudioDeviceChange(); });
    p_UpdateMicrophoneList();
    if (const auto start = zumiUI::AVSetupAudio::Get().startSettingsVoiceEngine) start();
}

void AudioSettingsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (const auto stop = zumiUI::AVSetupAudio::Get().stopSettingsVoiceEngine) stop();
}

void AudioSettingsWidget::p_UpdateMicrophoneList() {
    const auto& audio = zumiUI::AVSetupAudio::Get();
    const zumiUI::AVSetupDeviceList list =
        audio.devices ? audio.devices(zumiUI::AVSetupAudio::kMicrophones) : zumiUI::AVSetupDeviceList{};
    const bool blocked = comboMicrophone_->blockSignals(true);
    comboMicrophone_->clear();
    for (const std::string& name : list.names) comboMicrophone_->addItem(QString::fromStdString(name));
    const int shown = list.selected >= 0 ? list.selected : list.defaultIndex;
    if (shown >= 0 && shown < comboMicrophone_->count()) comboMicrophone_->setCurrentIndex(shown);
    comboMicrophone_->setEnabled(comboMicrophone_->count() > 0);
    comboMicrophone_->blockSignals(blocked);
}

void AudioSettingsWidget::p_OnComboMicrophoneIndexChanged(int index) {
    if (const auto set = zumiUI::AVSetupAudio::Get().setDevice) set(zumiUI::AVSetupAudio::kMicrophones, index);
}
