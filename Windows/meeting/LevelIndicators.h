#pragma once
// The two painted indicators of a video window's status row: the user's recent sound
// levels as a mirrored bar trace, and the connection quality as a three-bar gauge. The core
// updates them through their one-operation interfaces, on the Qt thread; an update stores
// the values and schedules a repaint, so bursts coalesce.
#include <QWidget>
#include <vector>

#include "UIAbstraction/IUIQueryInterface.h"

class AudioVolumeIndicatorWidget : public QWidget, public IUIAudioVolumeIndicator {
    Q_OBJECT
public:
    explicit AudioVolumeIndicatorWidget(QWidget* parent = nullptr);
    void SetVolumeLevels(const float* levels, uint32_t count, bool red) override;
    const std::vector<float>& Levels() const { return m_levels; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<float> m_levels;
    bool m_red = false;
};

class NetworkTrafficIndicatorWidget : public QWidget, public IUINetworkTrafficIndicator {
    Q_OBJECT
public:
    explicit NetworkTrafficIndicatorWidget(QWidget* parent = nullptr);
    void SetTrafficLevel(int32_t level) override;
    int32_t Level() const { return m_level; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t m_level = -1;
};
