/*
 * Paints a row of emoji and turns mouse positions into indices of m_emojis. CellRects is the
 * single source of geometry for both painting and hit testing, so what is highlighted is what a
 * click selects. The mouse handlers update the hovered, pressed and current indices that
 * paintEvent reads. A release on the cell that was pressed emits reactionSelected and closes the
 * popup.
 */
#include "Windows/Chat/chat_widget/ReactionSelectorWidget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

ReactionSelectorWidget::ReactionSelectorWidget(QWidget* parent) : QWidget(parent) {
    // The order here fixes the indices. Matching is by exact string, so the heart is found only
    // with its trailing U+FE0F.
    for (const char* emoji : {"\u2764\uFE0F", "\U0001F642", "\U0001F602", "\U0001F62E", "\U0001F622", "\U0001F621",
                              "\U0001F44D"})
        m_emojis << QString::fromUtf8(emoji);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setStyleSheet("background-color: transparent;");
    // Without tracking, move events arrive only while a button is held and hovering would not
    // highlight anything.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // Filtering on the application object lets the popup see presses that go to other widgets.
    qApp->installEventFilter(this);
}

ReactionSelectorWidget::~ReactionSelectorWidget() { qApp->removeEventFilter(this); }

void ReactionSelectorWidget::SetCurrentReaction(const QString& reaction) {
    // A reaction not in the list, such as an empty string, gives -1 and clears the highlight.
    const int index = static_cast<int>(m_emojis.indexOf(reaction));
    if (index == m_current) return;
    m_current = index;
    update();
}

int ReactionSelectorWidget::HoverMargin() const {
    // Room for the growth of a hovered emoji on one side, plus 2: (1.3 - 1) * 32 * 0.5 = 4.8,
    // rounded up to 5, gives 7.
    return std::max(0, static_cast<int>(std::ceil((m_hoverScale - 1) * m_emojiSize * 0.5)) + 2);
}

QSize ReactionSelectorWidget::sizeHint() const {
    const int n = static_cast<int>(m_emojis.size());
    if (n <= 0) return QWidget::sizeHint();
    // With seven emoji: 224 for the cells, 30 for both margins and 48 for the gaps make 302; the
    // height 45.6 is truncated to 45.
    const double w = n * m_emojiSize + 2 * (HoverMargin() + m_spacing) + (n - 1) * m_spacing;
    const double h = m_emojiSize * m_hoverScale + 2 * m_verticalPadding;
    return {static_cast<int>(w), static_cast<int>(h)};
}

QSize ReactionSelectorWidget::minimumSizeHint() const { return sizeHint().expandedTo(QSize(100, 40)); }

std::vector<QRectF> ReactionSelectorWidget::CellRects() const {
    std::vector<QRectF> rects;
    const int n = static_cast<int>(m_emojis.size());
    if (n == 0) return rects;
    const double startX = HoverMargin() + m_spacing;
    // Reverses the sizeHint sum: at width 302, 224 remains, or 32 per cell. The lower bounds of
    // 1.0 keep cells from getting a zero or negative size in a tiny widget.
    const double available = width() - 2 * (HoverMargin() + m_spacing) - (n - 1) * m_spacing;
    const double cellWidth = std::max(available, 1.0) / n;
    const double cellHeight = std::max(height() - 2 * m_verticalPadding, 1.0);
    for (int i = 0; i < n; ++i)
        rects.emplace_back(startX + i * (cellWidth + m_spacing), m_verticalPadding, cellWidth, cellHeight);
    return rects;
}

int ReactionSelectorWidget::IndexAt(const QPointF& point) const {
    const auto rects = CellRects();
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point)) return static_cast<int>(i);
    // Margins and the gaps between cells belong to no emoji.
    return -1;
}

bool ReactionSelectorWidget::eventFilter(QObject* watched, QEvent* event) {
    if (isVisible() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The event's local position belongs to the watched object, so the global one is mapped
        // instead. The press is not consumed and still reaches its target.
        const QPoint local = mapFromGlobal(mouse->globalPosition().toPoint());
        if (!rect().contains(local)) close();
    }
    return QWidget::eventFilter(watched, event);
}

void ReactionSelectorWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ReactionSelectorWidget::mouseMoveEvent(QMouseEvent* event) {
    const int index = IndexAt(event->position());
    if (index != m_hovered) {
        m_hovered = index;
        update();
    }
}

void ReactionSelectorWidget::leaveEvent(QEvent*) {
    if (m_hovered != -1) {
        m_hovered = -1;
        update();
    }
}

void ReactionSelectorWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressed = IndexAt(event->position());
    if (m_pressed != -1) update();
}

void ReactionSelectorWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int released = IndexAt(event->position());
    const int pressed = m_pressed;
    m_pressed = -1;
    // Sliding to another cell before releasing cancels the choice. The -1 test is needed because a
    // press and release both in gaps would compare equal and index the list with -1.
    if (released == -1 || released != pressed) {
        update();
        return;
    }
    m_current = released;
    update();
    emit reactionSelected(m_emojis[released]);
    close();
}

void ReactionSelectorWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Source mode overwrites pixels with transparency; blending a transparent colour over them
    // would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it inside the
    // widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_cornerRadius, m_cornerRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 245));
    painter.drawPath(path);
    painter.setPen(QPen(QColor(200, 200, 200), 1));
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setClipPath(path);
    const auto rects = CellRects();
    for (size_t i = 0; i < rects.size(); ++i) {
        const QPointF c = rects[i].center();
        const double m = std::min(rects[i].width(), rects[i].height());
        const QRectF disc(c.x() - (m + 5) / 2, c.y() - (m + 5) / 2, m + 5, m + 5);
        if (static_cast<int>(i) == m_pressed) {
            painter.setBrush(QColor(235, 235, 235));
            painter.drawEllipse(disc);
        }
        // Drawn after the pressed disc, so pressing the current emoji keeps the darker grey.
        if (static_cast<int>(i) == m_current) {
            painter.setBrush(QColor(210, 210, 210));
            painter.drawEllipse(disc);
        }
        const double scale = static_cast<int>(i) == m_hovered ? m_hoverScale : 1.0;
        QFont font = this->font();
        // In a 32-pixel cell this gives 19, or 24 when hovered. The minimum of 1 is there because
        // a pixel size must be positive.
        font.setPixelSize(std::max(1, static_cast<int>(m * 0.6 * scale)));
        painter.setFont(font);
        const QRectF bounds = QFontMetricsF(font).tightBoundingRect(m_emojis[static_cast<int>(i)]);
        painter.setPen(QColor(30, 30, 30));
        // drawText takes a baseline origin, so the centre of the glyph's tight bounds is
        // subtracted to centre the visible shape in the cell.
        painter.drawText(QPointF(c.x() - bounds.center().x(), c.y() - bounds.center().y()), m_emojis[static_cast<int>(i)]);
        painter.setPen(Qt::NoPen);
    }
}
