/*
 * Draws the window's side strip, which slides open when the pointer rests on it and shut when it
 * leaves, and the entries shown in it. Entering starts a timer, its timeout calls ExpandSidebar,
 * and leaving calls CollapseSidebar, which also cancels a timer still running. Both moves share
 * one geometry animation and start from the corner stored by SetCollapsedPosition, so that has to
 * be current before the pointer arrives. An entry merges two independent states, selection and
 * count, into one icon tint and places its badge by hand over the icon area.
 */
#include "Windows/main/ZumiMainWindowSidebar.h"

#include <QEnterEvent>
#include <QGraphicsColorizeEffect>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSvgWidget>
#include <QTimer>

#include "Windows/QtGUI/QtGUI.h"

namespace {
// The theme rule matches a dynamic property. Qt does not re-evaluate the sheet by itself when that
// property changes later, so the widget must then be repolished.
const char* const kSidebarStyle =
    "ZumiMainWindowSidebar * { background: none; }\n"
    "ZumiMainWindowSidebar { background-color: #2D2D2D; }\n"
    "ZumiMainWindowSidebar[theme=\"darkBlue\"] { background-color: #222233; }\n";
}  // namespace

const QColor ZumiMainWindowSidebarItem::kTintIdle(124, 124, 124, 255);
const QColor ZumiMainWindowSidebarItem::kTintActive(255, 255, 255, 255);

ZumiMainWindowSidebar::ZumiMainWindowSidebar(QWidget* parent) : QWidget(parent) {
    setObjectName("sideBar");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(kSidebarStyle);
    shadow = new QGraphicsDropShadowEffect(this);
    // The shadow falls towards the side the strip opens to. The direction is read once, here.
    shadow->setOffset(RightToLeftLayout.load() ? -15 : 15, 2);
    shadow->setBlurRadius(15);
    // Off while collapsed; ExpandSidebar and CollapseSidebar switch it.
    shadow->setEnabled(false);
    setGraphicsEffect(shadow);
    animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(50);
    hoverTimer = new QTimer(this);
    // Single shot: one visit of the pointer opens the strip at most once, after half a second.
    hoverTimer->setSingleShot(true);
    hoverTimer->setInterval(500);
    connect(hoverTimer, &QTimer::timeout, this, &ZumiMainWindowSidebar::ExpandSidebar);
}

// Stores the corner without moving the strip; the next expansion or collapse uses it.
void ZumiMainWindowSidebar::SetCollapsedPosition(int x, int y) {
    collapsedX = x;
    collapsedY = y;
}

void ZumiMainWindowSidebar::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hoverTimer->start();
}

void ZumiMainWindowSidebar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    CollapseSidebar();
}

void ZumiMainWindowSidebar::ExpandSidebar() {
    shadow->setEnabled(true);
    // Stopped before the width is read, so in left-to-right layout an expansion that interrupts a
    // collapse goes on from the width reached, without a jump.
    animation->stop();
    animation->setStartValue(QRect(collapsedX, collapsedY, width(), height()));
    if (layoutDirection() == Qt::RightToLeft) {
        // The right edge stays; the strip grows to the left.
        const int right = collapsedX + kCollapsedWidth - 1;
        // QRect's corner points are inclusive, hence the - 1 in right. With collapsedX 940 and an
        // expanded width of 200, the strip runs from 940 + 60 - 200 = 800 to 999, which is 200
        // pixels.
        animation->setEndValue(QRect(QPoint(collapsedX + kCollapsedWidth - expandedWidth, collapsedY),
                                     QPoint(right, collapsedY + height() - 1)));
    } else {
        animation->setEndValue(QRect(collapsedX, collapsedY, expandedWidth, height()));
    }
    animation->start();
}

void ZumiMainWindowSidebar::CollapseSidebar() {
    shadow->setEnabled(false);
    // A pointer that leaves within the half second must not open the strip afterwards.
    hoverTimer->stop();
    animation->stop();
    if (layoutDirection() == Qt::RightToLeft) {
        // Right-to-left layout snaps shut without animation.
        setGeometry(collapsedX, collapsedY, kCollapsedWidth, height());
        return;
    }
    // Already narrow, for example after a short visit that never opened it: nothing to animate.
    if (width() == kCollapsedWidth) return;
    animation->setStartValue(QRect(collapsedX, collapsedY, width(), height()));
    animation->setEndValue(QRect(collapsedX, collapsedY, kCollapsedWidth, height()));
    animation->start();
}

// --- item -------------------------------------------------------------------------------

ZumiMainWindowSidebarItem::ZumiMainWindowSidebarItem(QWidget* parent) : QWidget(parent) {
    setObjectName("SidebarItem");
    resize(200, 40);
    // The same as the strip's default expanded width, so the entry keeps its full layout while the
    // strip is narrow.
    setMinimumWidth(200);
    setStyleSheet("QSvgWidget { background: transparent; }");
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->setSpacing(0);
    iconContainer = new QWidget(this);
    iconContainer->setObjectName("iconContainer");
    // Matches ZumiMainWindowSidebar::kCollapsedWidth, so the icon alone fills the collapsed strip.
    // Change both together.
    iconContainer->setFixedWidth(60);
    iconContainer->setStyleSheet("QWidget { background: transparent; }");
    auto* iconLayout = new QHBoxLayout(iconContainer);
    iconLayout->setObjectName("horizontalLayout_2");
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->setSpacing(0);
    iconLayout->addItem(new QSpacerItem(15, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labIcon = new QSvgWidget(iconContainer);
    labIcon->setObjectName("labIcon");
    labIcon->setFixedSize(24, 24);
    labIcon->setAttribute(Qt::WA_TranslucentBackground);
    iconLayout->addWidget(labIcon);
    iconLayout->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(iconContainer);
    labName = new QLabel(this);
    labName->setObjectName("labName");
    labName->setStyleSheet("font-size: 10pt;\ncolor: white;");
    labName->setText("TextLabel");
    // AlignAbsolute is needed because Qt otherwise mirrors AlignRight to the left under
    // right-to-left layout.
    labName->setAlignment(layoutDirection() == Qt::RightToLeft ? (Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter)
                                                                : (Qt::AlignLeft | Qt::AlignVCenter));
    horizontalLayout->addWidget(labName);

    tint = new QGraphicsColorizeEffect(labIcon);
    tint->setColor(kTintIdle);
    labIcon->setGraphicsEffect(tint);

    badge = new QLabel(this);
    badge->setObjectName("badge");
    // The theme is read once, so an existing entry keeps its badge colour after a theme change.
    const std::string theme = UIThemeName();
    const QString colour = (theme == "lightBlue" || theme == "darkBlue") ? "#2477BD" : "#D10000";
    badge->setStyleSheet(QString("QLabel{border-radius:2px;background-color:%1;padding:1px; padding-bottom:2px; "
                                 "margin:0px; color: white; font-weight:bold; font-size: 7pt}")
                             .arg(colour));
    badge->setLayoutDirection(layoutDirection() == Qt::RightToLeft ? Qt::LeftToRight : Qt::RightToLeft);
    badge->hide();
}

void ZumiMainWindowSidebarItem::SetItemIcon(const QString& path) { labIcon->load(path); }

void ZumiMainWindowSidebarItem::SetItemText(const QString& text) { labName->setText(text); }

QColor ZumiMainWindowSidebarItem::Tint() const { return tint->color(); }

// Selection and count both feed the tint, so either setter evaluates both. An entry with count 3
// stays white when it is deselected.
void ZumiMainWindowSidebarItem::SetSelected(bool on) {
    selected = on;
    tint->setColor(selected || count != 0 ? kTintActive : kTintIdle);
}

// The text is set before PlaceBadge, which measures it. Any count other than 0 shows the badge.
void ZumiMainWindowSidebarItem::SetBadgeCount(int newCount) {
    count = newCount;
    tint->setColor(selected || count != 0 ? kTintActive : kTintIdle);
    badge->setVisible(count != 0);
    badge->setText(QString::number(count));
    PlaceBadge();
}

// The badge is outside the layout. With a 60 pixel icon area and a badge 14 wide, x is 60 - 1 - 14
// - 11 = 34; under right-to-left layout an entry 200 wide gives 200 - 60 + 14 = 154.
void ZumiMainWindowSidebarItem::PlaceBadge() {
    const int badgeWidth = badge->sizeHint().width();
    const int x = layoutDirection() == Qt::RightToLeft ? width() - iconContainer->width() + badgeWidth
                                                        : iconContainer->width() - 1 - badgeWidth - 11;
    badge->move(x, 6);
    badge->resize(badge->sizeHint());
}

void ZumiMainWindowSidebarItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Under right-to-left layout the position depends on the entry's width. A hidden badge needs
    // no placing, as SetBadgeCount does that when it appears.
    if (count != 0) SetBadgeCount(count);
}
