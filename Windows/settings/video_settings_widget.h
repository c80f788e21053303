#pragma once
// The Settings page's Video tab: the main camera's choice and live preview, its resolution
// preset, frame rate and mirror option, and up to 15 extra cameras, each in a section of its
// own. Every change goes at once to the feed service with the page as its origin; changes made
// elsewhere (an in-call menu, another section) come back through the service's signals.
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "UIAbstraction/zumiCameraInfo.h"
#include "Tools/Events/EventSignal.h"
#include "Windows/QtGUI/CQtWindow.h"

class AVSetupVideoWidget;
class CameraAuxSettingsWidget;
class CheckBoxCustom;
class IUIVideoPlayer;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QVBoxLayout;

using FeedID_t = unsigned char;

// Never shown: its window id is what the core draws the preview into.
class SettingsDummyWindow : public CQtWindow {
    Q_OBJECT
public:
    explicit SettingsDummyWindow(IUIVideoPlayer* player) : player_(player) {}
    void* QueryInterface(const std::type_index& type) override;

private:
    IUIVideoPlayer* player_;
};

// The resolution presets of a combo for one feed: "Full HD 1080p" only when the run allows it.
void FillResolutionPresets(QComboBox* combo, int storedQuality);
// The combo index of a stored quality; 0 for a quality the list does not hold.
int ResolutionPresetIndex(int quality, bool fullHd);

class VideoSettingsWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSections = 15;

    explicit VideoSettingsWidget(QWidget* parent = nullptr);
    ~VideoSettingsWidget() override;

    int PreviewWindowId() const;
    // The origin that marks the page's own changes.
    int Origin() const { return static_cast<int>(reinterpret_cast<uintptr_t>(this) & 0x7fffffff); }
    AVSetupVideoWidget* Preview() const { return videoWidget_; }
    QComboBox* CameraList() const { return comboCamera_; }
    QComboBox* ResolutionList() const { return comboResolution_; }
    QSlider* FrameRate() const { return sliderFPS_; }
    QLabel* FrameRateText() const { return labSelectedFPS_; }
    CheckBoxCustom* MirrorBox() const { return mirror_; }
    QPushButton* AddCameraButton() const { return btnAddCamera_; }
    QLabel* StatusLine() const { return labVideoStatusMsg_; }
    const std::map<FeedID_t, CameraAuxSettingsWidget*>& Sections() const { return sections_; }

signals:
    void OnStartChanging();
    void OnReceiveFrame();
    void OnChangeFailed(std::string reason);
    void RefreshCameras(std::vector<CameraInfo_t> Camera_list, int selected);
    void OnAuxCameraFeedAdded(FeedID_t feedId);
    void OnAuxCameraFeedRemoved(FeedID_t feedId);

public slots:
    void p_OnStartChanging();
    void p_OnReceiveFrame();
    void p_OnChangeFailed(std::string str);
    void p_UpdateCamerasComboList();
    void p_OnComboCameraIndexChanged(int index);
    void p_OnAuxCameraFeedAdded(FeedID_t feedId);
    void p_OnAuxCameraFeedRemoved(FeedID_t feedId);
    void p_UpdateSettingsUI(FeedID_t feedId, int changeId);
    void p_OnBtnAddCamera();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_AddSection(FeedID_t feedId);
    void p_RefreshAllCameraLists();

    std::vector<CameraInfo_t> cameras_;
    std::map<FeedID_t, CameraAuxSettingsWidget*> sections_;
    QScrollArea* scrollArea_ = nullptr;
    QVBoxLayout* sectionsLayout_ = nullptr;
    AVSetupVideoWidget* videoWidget_ = nullptr;
    QComboBox* comboCamera_ = nullptr;
    QComboBox* comboResolution_ = nullptr;
    QSlider* sliderFPS_ = nullptr;
    QLabel* labSelectedFPS_ = nullptr;
    CheckBoxCustom* mirror_ = nullptr;
    QPushButton* btnAddCamera_ = nullptr;
    QLabel* labVideoStatusMsg_ = nullptr;
    SettingsDummyWindow* previewWindow_ = nullptr;
    EventConnection settingsChanged_, auxAdded_, auxRemoved_, cameraSwitched_;
};

// One extra camera's section: its device (a stored one that is not plugged in reads
// "(Unplugged) " and its name), whether meetings show it, resolution, frame rate, removal.
class CameraAuxSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit CameraAuxSettingsWidget(FeedID_t feedId, QWidget* parent = nullptr);
    ~CameraAuxSettingsWidget() override;

    FeedID_t FeedId() const { return feedId_; }
    // The window the core draws this camera's live picture into while the section is shown.
    int PreviewWindowId() const;
    AVSetupVideoWidget* Preview() const { return videoWidget_; }
    int Origin() const { return static_cast<int>(reinterpret_cast<uintptr_t>(this) & 0x7fffffff); }
    void UpdateCamerasComboList();
    void UpdateSettings();
    QComboBox* CameraList() const { return comboCamera_; }
    QComboBox* ResolutionList() const { return comboResolution_; }
    QSlider* FrameRate() const { return sliderFPS_; }
    CheckBoxCustom* EnableBox() const { return enable_; }
    QPushButton* RemoveButton() const { return btnRemove_; }
    QComboBox* LabelList() const { return comboDeviceLabel_; }
    QComboBox* RemoteList() const { return comboAllowRemote_; }

signals:
    void OnRemoved();
    void OnSelectionChanged();

protected:
    // A click anywhere on the label box opens its list: a label is chosen, never typed.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowDisplayName();

    FeedID_t feedId_;
    QComboBox* comboDeviceLabel_ = nullptr;
    QComboBox* comboAllowRemote_ = nullptr;
    AVSetupVideoWidget* videoWidget_ = nullptr;
    SettingsDummyWindow* previewWindow_ = nullptr;
    std::vector<CameraInfo_t> cameras_;
    QComboBox* comboCamera_ = nullptr;
    QComboBox* comboResolution_ = nullptr;
    QSlider* sliderFPS_ = nullptr;
    QLabel* labSelectedFPS_ = nullptr;
    CheckBoxCustom* enable_ = nullptr;
    QPushButton* btnRemove_ = nullptr;
};
