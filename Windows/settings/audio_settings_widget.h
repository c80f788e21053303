#pragma once
// The Settings page's microphone section: the microphone's choice and the moving graph of its
// level. The voice engine runs while the section shows, so that the graph moves.
#include <QWidget>

class AVSetupWaveFormWidget;
class QComboBox;

class AudioSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit AudioSettingsWidget(QWidget* parent = nullptr);
    ~AudioSettingsWidget() override;

    AVSetupWaveFormWidget* LevelGraph() const { return widget_; }
    QComboBox* MicrophoneList() const { return comboMicrophone_; }

signals:
    // From the audio service's threads: the engine came up or the devices changed.
    void OnAudioDeviceChange();

private slots:
    void p_OnComboMicrophoneIndexChanged(int index);
    void p_UpdateMicrophoneList();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool subscribed_ = false;
    AVSetupWaveFormWidget* widget_ = nullptr;
    QComboBox* comboMicrophone_ = nullptr;
};
