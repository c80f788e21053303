#pragma once
// The Settings page's camera section: the main camera's choice and its live preview. The
// preview is rendered by the core into a hidden window that hands out the preview widget's
// player; while the section shows, the preview service feeds the main camera into it.
#include <QWidget>
#include <string>
#include <vector>

#include "MediaService/zumiCameraInfo.h"
#include "Windows/QtGUI/CQtWindow.h"

class AVSetupVideoWidget;
class IUIVideoPlayer;
class QComboBox;
class QLabel;

// Never shown: its window id is what the core draws the preview into.
class SettingsDummyWindow : public CQtWindow {
    Q_OBJECT
public:
    explicit SettingsDummyWindow(IUIVideoPlayer* player) : player_(player) {}
    void* QueryInterface(const std::type_index& type) override;

private:
    IUIVideoPlayer* player_;
};

class VideoSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoSettingsWidget(QWidget* parent = nullptr);
    ~VideoSettingsWidget() override;

    int PreviewWindowId() const;
    AVSetupVideoWidget* Preview() const { return videoWidget_; }
    QComboBox* CameraList() const { return comboCamera_; }
    QLabel* StatusLine() const { return labVideoStatusMsg_; }

signals:
    void OnStartChanging();
    void OnReceiveFrame();
    void OnChangeFailed(std::string reason);
    void RefreshCameras(std::vector<CameraInfo_t> Camera_list, int selected);

public slots:
    void p_OnStartChanging();
    void p_OnReceiveFrame();
    void p_OnChangeFailed(std::string str);
    void p_UpdateCamerasComboList();
    void p_OnComboCameraIndexChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<CameraInfo_t> cameras_;
    AVSetupVideoWidget* videoWidget_ = nullptr;
    QComboBox* comboCamera_ = nullptr;
    QLabel* labVideoStatusMsg_ = nullptr;
    SettingsDummyWindow* previewWindow_ = nullptr;
};
