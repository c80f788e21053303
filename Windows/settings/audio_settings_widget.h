#pragma once
// The Settings page's Audio tab: the microphone (its choice, volume, mute and the moving graph
// of its level), the speaker and where the ring plays, the ring's volume and tune, the test
// sounds and the capture processing switches. Index 0 of each device list is the system's
// default device; entry n is device n - 1. The voice engine runs while the tab shows.
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AVSetupWaveFormWidget;
class MicrophoneAuxSettingsWidget;
class CheckBoxCustom;
class QCheckBox;
class QComboBox;
class QPushButton;
class QSlider;
class QWidget;

class AudioSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit AudioSettingsWidget(QWidget* parent = nullptr);
    ~AudioSettingsWidget() override;

    AVSetupWaveFormWidget* LevelGraph() const { return widget_; }
    QComboBox* MicrophoneList() const { return comboMicrophone_; }
    QComboBox* SpeakerList() const { return comboSpeaker_; }
    QComboBox* RingingList() const { return comboRingingSpeaker_; }
    QSlider* MicrophoneVolume() const { return sliderMicVol_; }
    QSlider* RingVolume() const { return sliderRingVol_; }
    QSlider* SpeakerVolume() const { return sliderSpeakerVol_; }
    QPushButton* MutedButton() const { return btnMicMuted_; }
    QPushButton* TestSoundButton() const { return btnPlayTest_; }
    QCheckBox* ClassicRingtone() const { return chkClassicRingtone_; }
    QPushButton* AdvancedRingingButton() const { return btnRingingAdvancedOptions_; }
    QWidget* AdvancedRingingPanel() const { return panelAdvanceRinging_; }
    CheckBoxCustom* ProcessingBox() const { return chkProcessing_; }
    CheckBoxCustom* GainControlBox() const { return chkAGC_; }
    CheckBoxCustom* EchoCancellationBox() const { return chkAEC_; }
    QPushButton* AddMicrophoneButton() const { return btnAddAuxMicrophone_; }
    const std::map<uint8_t, MicrophoneAuxSettingsWidget*>& AuxPanels() const { return panels_; }

signals:
    // From the audio service's threads.
    void OnAudioEngineInitialized();
    void OnAudioDeviceChange();
    void OnRecordingVolumeChangeEvt();
    void OnRecordingMuteChangeEvt();
    void OnSpeakerVolumeChangeEvt();
    void OnAudioAECChangeEvt();

public slots:
    void p_UpdateAudioSettings();
    void p_UpdateMicrophoneList();
    void p_UpdateSpeakerList();
    void p_UpdateRingingDeviceList();
    void p_OnComboMicrophoneIndexChanged(int index);
    void p_OnComboSpeakerIndexChanged(int index);
    void p_OnComboRingingSpeakerIndexChanged(int index);
    void p_OnSliderMicrophoneVolume(int v);
    void p_OnSliderRingingVolume(int v);
    void p_OnSliderSpeakerVolume(int v);
    void p_OnSpeakerVolumeChangeEvt();
    // The speaker slider from the sound server: of the list's device `deviceIndex` when
    // `useGivenDevice` (-1 the system default), else of the speaker in use.
    void p_UpdateSpeakerVolumeSlider(bool useGivenDevice, int deviceIndex);
    void p_OnRecordingVolumeChangeEvt();
    void p_OnRecordingMuteChangeEvt();
    // Echo cancellation switched elsewhere (a meeting's command, another window): the box
    // follows the microphone's setting without writing it back.
    void p_OnAudioAECChangeEvt();
    void p_OnBtnMicMuted();
    void p_OnBtnPlayTest();
    void p_OnBtnPlayRinging();
    void p_OnChkClassicRingtone(int nState);
    void p_OnBtnAddAuxMicrophone();
    void p_UpdateAuxMicrophoneWidgets();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_AddAuxMicrophoneWidget(uint8_t feedId);

    bool subscribed_ = false;
    std::map<uint8_t, MicrophoneAuxSettingsWidget*> panels_;
    QPushButton* btnAddAuxMicrophone_ = nullptr;
    QWidget* auxArea_ = nullptr;
    AVSetupWaveFormWidget* widget_ = nullptr;
    QComboBox* comboMicrophone_ = nullptr;
    QComboBox* comboSpeaker_ = nullptr;
    QComboBox* comboRingingSpeaker_ = nullptr;
    QSlider* sliderMicVol_ = nullptr;
    QSlider* sliderRingVol_ = nullptr;
    QSlider* sliderSpeakerVol_ = nullptr;
    QPushButton* btnMicMuted_ = nullptr;
    QPushButton* btnPlayTest_ = nullptr;
    QPushButton* btnPlayRinging_ = nullptr;
    QCheckBox* chkClassicRingtone_ = nullptr;
    QPushButton* btnRingingAdvancedOptions_ = nullptr;
    QWidget* panelAdvanceRinging_ = nullptr;
    CheckBoxCustom* chkProcessing_ = nullptr;
    CheckBoxCustom* chkAGC_ = nullptr;
    CheckBoxCustom* chkAEC_ = nullptr;
    QWidget* containerVolume_ = nullptr;
};

// The texts of a device list as the Audio tab shows it: the default device first.
QStringList AudioDeviceListTexts(const std::vector<std::string>& names, int defaultIndex);

// One extra microphone feed's panel: its label, its device (never one another extra feed
// records from; a stored one that is not plugged in reads "(Unplugged) "), who in a meeting may
// switch to it, its processing, and its removal.
class MicrophoneAuxSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit MicrophoneAuxSettingsWidget(uint8_t feedId, QWidget* parent = nullptr);

    void UpdateMicComboList();
    uint8_t FeedId() const { return feedId_; }
    QComboBox* MicrophoneList() const { return comboMicrophone_; }
    QComboBox* LabelList() const { return comboDeviceLabel_; }
    QComboBox* AllowRemoteList() const { return comboAllowRemote_; }
    QPushButton* RemoveButton() const { return btnRemoveMicrophone_; }

signals:
    void OnRemoved();
    void OnSelectionChanged();

private:
    struct Entry {
        std::string id, name;
    };
    uint8_t feedId_;
    std::vector<Entry> entries_;
    QComboBox* comboDeviceLabel_ = nullptr;
    QComboBox* comboMicrophone_ = nullptr;
    QComboBox* comboAllowRemote_ = nullptr;
    QPushButton* btnRemoveMicrophone_ = nullptr;
    CheckBoxCustom* processing_ = nullptr;
};

// The extra microphone feeds the settings hold, in ascending order.
std::vector<uint8_t> StoredAuxMicrophoneFeeds();
