#pragma once
// Sharing a screen or a rectangle of it: a full-screen picker on every screen, where a double
// click takes that screen and a drag takes a rectangle; Escape on any of them closes all.
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <mutex>
#include <vector>

#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"

class QLabel;
class QScreen;

// The rectangle of the running (or last) desktop share, physical screen pixels.
ZumiAppshareRect GetDesktopShareRegion();
void SetDesktopShareRegion(const ZumiAppshareRect& region);

// The rectangle shared for a chosen one (physical pixels): one more on the right and bottom,
// then `inset` in from every side, so the frame drawn around it stays out of the picture.
ZumiAppshareRect DesktopShareRegionFor(const QRectF& chosen, int inset);

class DesktopShareSelectionWidget : public QWidget {
    Q_OBJECT
public:
    explicit DesktopShareSelectionWidget(QScreen* screen, QWidget* parent = nullptr);
    QScreen* Screen() const { return m_screen; }
    bool Selecting() const { return m_selecting; }
    // The rectangle being dragged, widget coordinates.
    QRectF Selection() const;

signals:
    void desktopRectSelected(QRectF region);
    void cancelled();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    QScreen* m_screen;
    QRectF m_screenGeometry;
    QPointF m_press;
    QPointF m_current;
    bool m_selecting = false;
};

class DesktopSelectionManager {
public:
    // Any thread: opens the pickers, or stops the desktop share while there is one.
    static void Start();
    // Any thread: shares the bounding rectangle of every screen. A share that cannot start
    // (the policy, the session) is told to the user and its reason returned; empty otherwise.
    static std::string ShareWholeDesktop();
    // Qt thread: the open pickers.
    static std::vector<DesktopShareSelectionWidget*> Pickers();

private:
    static void p_OnRegionChosen(const QRectF& region);
    static void p_CloseAll();
};
