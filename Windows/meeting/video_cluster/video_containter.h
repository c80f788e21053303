#pragma once
// Borrows the video area of one video window so that a participant's group can show the
// feed; the area goes back to the window when the container is deleted. Qt thread only.
#include <QPointer>
#include <QWidget>

class CVideoWindowBase;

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
