#pragma once
// The dark strip on the main window's left: 60 pixels wide with the entries' icons; after
// half a second of hovering it slides open over the page area and shows their names.
#include <QColor>
#include <QWidget>

class QGraphicsColorizeEffect;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QSvgWidget;
class QTimer;

class ZumiMainWindowSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapsedWidth = 60;

    explicit ZumiMainWindowSidebar(QWidget* parent = nullptr);

    void ExpandSidebar();
    void CollapseSidebar();

    // Top-left corner of the collapsed strip in its parent; the window moves it under
    // right-to-left layout.
    void SetCollapsedPosition(int x, int y);
    void SetExpandedWidth(int width) { expandedWidth = width; }
    int ExpandedWidth() const { return expandedWidth; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QGraphicsDropShadowEffect* shadow;
    QPropertyAnimation* animation;
    QTimer* hoverTimer;
    int collapsedX = 0;
    int collapsedY = 0;
    int expandedWidth = 200;
};

// One entry of the sidebar list: icon, name and count badge.
class ZumiMainWindowSidebarItem : public QWidget {
    Q_OBJECT
public:
    static const QColor kTintIdle;    // grey
    static const QColor kTintActive;  // white

    explicit ZumiMainWindowSidebarItem(QWidget* parent = nullptr);

    void SetItemIcon(const QString& path);
    void SetItemText(const QString& text);
    // 0 hides the badge; the icon is white while selected or counting, grey otherwise.
    void SetBadgeCount(int count);
    // The selection look; the page switch sets it.
    void SetSelected(bool selected);

    bool IsSelected() const { return selected; }
    int Count() const { return count; }
    QLabel* Badge() const { return badge; }
    QLabel* NameLabel() const { return labName; }
    QColor Tint() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceBadge();

    QHBoxLayout* horizontalLayout;
    QWidget* iconContainer;
    QSvgWidget* labIcon;
    QLabel* labName;
    QLabel* badge;
    QGraphicsColorizeEffect* tint;
    bool selected = false;
    int count = 0;
};
