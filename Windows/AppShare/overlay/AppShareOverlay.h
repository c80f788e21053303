#pragma once
// The sharer's frame around what he shares: a ring just outside the shared window (or the
// desktop region) that passes every input through, stays on top and follows the window as it
// moves and resizes, and the sharing toolbar above it. A shared window that is no longer on
// the screen ends its share.
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "Windows/AppShare/annotation/AnnotationWindowLayer.h"

class QPushButton;
class QLabel;

class AppShareToolbar : public QWidget {
    Q_OBJECT
public:
    explicit AppShareToolbar(QWidget* parent = nullptr);
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* PenButton() const { return m_pen; }
    QPushButton* TextButton() const { return m_text; }

signals:
    void stopRequested();
    // The drawing mode the Pen and Text buttons choose (0 when both are off).
    void modeRequested(int mode);

private:
    QLabel* m_label;
    QPushButton* m_pen;
    QPushButton* m_text;
    QPushButton* m_stop;
};

class AppShareOverlay : public QWidget {
    Q_OBJECT
public:
    // The ring's width; a desktop region is shared this far inside the chosen rectangle.
    static constexpr int kFrameWidth = 3;

    AppShareOverlay(uint64_t window, bool showToolbar, QWidget* parent = nullptr);
    ~AppShareOverlay() override;

    uint64_t SharedWindow() const { return m_window; }
    bool IsDesktop() const;
    // The shared area on the screen (the window's, or the desktop region).
    QRect Target() const { return m_target; }
    AppShareToolbar* toolbar() const { return m_toolbar; }
    bool showToolbar = true;
    uint8_t feedNumber = 0;
    void SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model) {
        m_remote = std::move(model);
    }
    void SetAnnotationModel(std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> model);
    AnnotationWindowLayer* Layer() const { return m_layer; }
    // Whether a native window is one of this overlay's (the frame, the toolbar or the layer).
    bool Owns(uint64_t native) const;
    // Reads the shared window's place now (the timer does it every 200 ms).
    void Follow();

private:
    void p_Place(const QRect& target);

    uint64_t m_window;
    QRect m_target;
    QTimer m_follow;
    QPointer<AppShareToolbar> m_toolbar;
    QPointer<AnnotationWindowLayer> m_layer;
    std::shared_ptr<zmt::appshare::remote::RemoteControlModel> m_remote;
    bool m_ending = false;
};
