#pragma once
// The main window's Settings page: tabs on the leading edge for the program-wide options
// (General), the audio devices (Audio) and the cameras (Video). Every change is written the
// moment it is made; the page is built afresh on each visit and reads the stored values again.
#include <QWidget>
#include <functional>

class AudioSettingsWidget;
class QCheckBox;
class QLabel;
class QPushButton;
class QtHorizontalWestTabWidget;
class PinWidget;
class QtWheellessComboBox;
class VideoSettingsWidget;

class SettingsWidget : public QWidget {
    Q_OBJECT
public:
    // `openWizard` runs when the set-up wizard's entry is pressed.
    explicit SettingsWidget(QWidget* parent = nullptr, std::function<void()> openWizard = {});
    ~SettingsWidget() override;

    QtHorizontalWestTabWidget* tabWidget = nullptr;
    QWidget* tabGeneral = nullptr;
    QWidget* tabAudio = nullptr;
    QWidget* tabVideo = nullptr;
    QCheckBox* chkStartZumiWhenComputerStarts = nullptr;
    QCheckBox* chkShowNetworkWarnings = nullptr;
    QCheckBox* chkMuteChatNotificationsWhenInCall = nullptr;
    QCheckBox* chkMergeVideoWindows = nullptr;
    QCheckBox* chkShowAppShareButton = nullptr;
    QWidget* autoAcceptWidget = nullptr;
    PinWidget* pinWidget = nullptr;
    QWidget* snapshotContainer = nullptr;
    QLabel* labSnapshotLocation = nullptr;
    QPushButton* snapshotLocation = nullptr;
    QWidget* appearanceWidget = nullptr;
    QLabel* labTheme = nullptr;
    QtWheellessComboBox* comboTheme = nullptr;
    AudioSettingsWidget* widget_5 = nullptr;
    VideoSettingsWidget* panelCamera = nullptr;

public slots:
    void p_OnComboThemeIndexChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void LoadGeneralSettings();
    void RetranslateTexts();
    void ChooseSnapshotFolder();
    void p_OnMergeVideoWindows(int state);
    void p_OnMuteChatNotifications(int state);
    void p_OnShowNetworkWarnings(int state);
    void p_OnStartWhenComputerStarts(int state);
    void p_OnShowAppShareButton(int state);

    bool m_bShownToCore = false;
};
