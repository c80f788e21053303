#pragma once
// A live miniature of one docked shared screen in the meeting window's strip of shares: the
// share's picture, grabbed from its video widget at most about once a second, fitted into the
// thumbnail and centred; the sharer's name and a pop-out button over it while the pointer is
// on it; a light frame while it is the selected share. Qt thread only.
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;

class AppShareThumbnailWidget : public QWidget {
    Q_OBJECT
public:
    // `share`: the share's window (its title names the sharer; it is popped out through its slot
    // p_SetDocked(bool)); `source`: the widget that shows the shared screen.
    AppShareThumbnailWidget(QWidget* share, QWidget* source, QWidget* parent = nullptr);

    // The picture's size inside a thumbnail of `box`: the source's proportions, never larger than
    // it (a source of no size counts as 320 x 240).
    static QSize FitSize(QSize source, QSize box);

    bool selected = false;
    bool Hovered() const { return m_hovered; }
    QTimer* RefreshTimer() { return &m_refresh; }
    // Grabs of the source so far.
    int GrabCount() const { return m_grabs; }
    QLabel* SharedByLabel() const { return m_labSharedBy; }
    QPushButton* PopoutButton() const { return m_btnPopout; }
    QWidget* HoverOverlay() const { return m_overlay; }
    // Tests: the millisecond tick (GetTickMs otherwise).
    std::function<uint64_t()> tick;

public slots:
    // The host's hook for a new frame of the share: a fresh picture at the next paint after the
    // refresh timer, unless one is already due.
    void OnNewFrame();

signals:
    void OnMousePress();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void p_OnBtnPopout();

private:
    QPointer<QWidget> m_share;
    QPointer<QWidget> m_source;
    QWidget* m_overlay;
    QLabel* m_labSharedBy;
    QPushButton* m_btnPopout;
    bool m_hovered = false;
    QTimer m_refresh;
    QPixmap m_cache;
    uint32_t m_grabTime = 0;
    int m_grabs = 0;
};
