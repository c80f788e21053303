#pragma once
// Borrows the video area of one video window so that a participant's group can show the
// feed; the area goes back to the window when the container is deleted. Qt thread only.
#include <QPointer>
#include <QWidget>

class CVideoWindowBase;
class IDockableAppShare;
class QtZoomPanWidget;

class VideoContainter : public QWidget {
    Q_OBJECT
public:
    explicit VideoContainter(CVideoWindowBase* window);
    ~VideoContainter() override;

    bool PTZEnabled() const { return m_bPTZEnabled; }
    void SetPTZEnabled(bool enabled);
    CVideoWindowBase* Window() const;
    QWidget* Borrowed() const { return m_borrowed; }

signals:
    void OnMouseDoubleClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<CVideoWindowBase> m_window;
    QPointer<QWidget> m_borrowed;
    bool m_bPTZEnabled = false;
};

// Borrows a shared screen's picture, tool bar and drawing layer so that the sharer's group can
// show the share: the tool bar centred on top, the picture below. The controls (tool bar,
// drawing, mouse on the picture) show only while the share is the one the user works with;
// without them a double click on the picture reaches the container. Every part goes back to
// the share's own window when the container is deleted, and the share must outlive it.
class AppshareVideoContainer : public QWidget {
    Q_OBJECT
public:
    explicit AppshareVideoContainer(IDockableAppShare* share);
    ~AppshareVideoContainer() override;

    void SetControlsVisible(bool visible);
    bool ControlsVisible() const { return m_bControlsVisible; }
    IDockableAppShare* Share() const { return m_share; }
    QWidget* Content() const { return m_content; }
    QWidget* Toolbar() const { return m_toolbar; }
    QWidget* Overlay() const { return m_overlay; }

signals:
    void OnMouseDoubleClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void p_Relayout();

private:
    IDockableAppShare* m_share;
    QPointer<QObject> m_signals;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_video;
    QPointer<QWidget> m_toolbar;
    QPointer<QWidget> m_overlay;
    // The share's zoom and pan view: the picture or the view that holds it.
    QPointer<QtZoomPanWidget> m_zoomPan;
    bool m_bControlsVisible = false;
};
