#pragma once
// The small six-bar CPU meter of the video windows. The toolkit's indicator call finds it
// through IUICPUIndicator and drives it on the GUI thread.
#include <QWidget>

class IUICPUIndicator {
public:
    virtual ~IUICPUIndicator() = default;
    virtual void SetCPUUsage(int percent) = 0;
    virtual void SetVisible(bool visible) = 0;
};

class CPUIndicatorWidget : public QWidget, public IUICPUIndicator {
    Q_OBJECT
public:
    explicit CPUIndicatorWidget(QWidget* parent = nullptr);

    void SetCPUUsage(int percent) override;
    void SetVisible(bool visible) override { setVisible(visible); }
    int CPUUsage() const { return m_cpuUsage; }
    // Bars lit for a usage, 0 to 6.
    static int LitBars(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_cpuUsage = 0;
};
