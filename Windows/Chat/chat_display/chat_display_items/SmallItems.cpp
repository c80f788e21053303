/*
 * Paints and drives two small clickable badges and builds a read-only, centred notice row. The
 * reactions badge turns each user's emoji list into chips with counts, and its sizeHint and
 * paintEvent walk those chips with the same fonts and gaps, so the two must change together. Both
 * badges share one frame painter and keep hovered and pressed flags that their mouse handlers set;
 * a click is emitted when a left press is released inside the badge. The notice row hands its text
 * to a ChatBubbleTextBrowser, while a static function measures the same text without needing a
 * widget.
 */
#include "Windows/Chat/chat_display/chat_display_items/SmallItems.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"
#include "Windows/Chat/chat_widget/ChatFonts.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {

// Pressed is tested first because the pointer is normally over the badge while it is pressed, so
// both flags are set then. Only the idle fill lets a little of the background through.
QBrush SmallItemsFrameBrush(bool pressed, bool hovered) {
    if (pressed) return QColor(205, 205, 205, 255);
    if (hovered) return QColor(225, 225, 225, 255);
    return QColor(255, 255, 255, 230);
}

void SmallItemsFrame(QPainter& painter, const QRect& rect, qreal radius, bool pressed, bool hovered) {
    // The half pixel inset centres the one pixel pen on whole pixels: a 20 by 20 rect is stroked
    // from 0.5 to 19.5, so the border stays sharp and inside the widget.
    const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(150, 150, 150, 255), 1));
    painter.setBrush(SmallItemsFrameBrush(pressed, hovered));
    painter.drawRoundedRect(r, radius, radius, Qt::AbsoluteSize);
}

// Both sizeHint and paintEvent take the emoji font from here; with two different fonts the painted
// chips would not fit the size that was asked for.
QFont SmallItemsEmojiFont() {
    QFont font;
    font.setPointSize(11);
    return font;
}

}  // namespace

ReactionsBubbleWidget::ReactionsBubbleWidget(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// Rebuilds the chips from scratch, one for each distinct emoji. With user A giving "x" and user B
// giving "x" and "y", the chips are "x" 2 and "y" 1 and the total is 3. An empty map leaves a
// total of 0, which hides the badge.
void ReactionsBubbleWidget::setReactions(const ReactionsByUser& reactionsByUser) {
    m_emojis.clear();
    m_counts.clear();
    m_total = 0;
    // Chips by count, then by first arrival: the order must not change between runs.
    std::vector<std::pair<QString, int>> chips;
    for (const auto& [user, emojis] : reactionsByUser) {
        for (const auto& e : emojis) {
            if (e.empty()) continue;
            const QString text = QString::fromStdString(e);
            if (text.isEmpty()) continue;
            // The linear search keeps the chips in the order they are first met, by the map's user
            // order and then each user's list; the stable sort below relies on that order to
            // settle equal counts.
            auto it = std::find_if(chips.begin(), chips.end(), [&](const auto& c) { return c.first == text; });
            if (it == chips.end()) chips.emplace_back(text, 1);
            else ++it->second;
            ++m_total;
        }
    }
    std::stable_sort(chips.begin(), chips.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [text, count] : chips) {
        m_emojis.append(text);
        m_counts.insert(text, count);
    }
    setVisible(m_total > 0);
    // The width depends on the chips, so a layout holding the badge has to ask for sizeHint again;
    // update alone would repaint at the old size.
    updateGeometry();
    update();
}

QSize ReactionsBubbleWidget::sizeHint() const {
    if (m_total == 0) return QSize(0, 0);
    const QFontMetrics fm1(SmallItemsEmojiFont());
    const QFontMetrics fm2(font());
    // The 10 is the 5 pixel margin on each side, matching the x of 5 where painting starts. Two
    // chips with emojis 14 wide and counts 7 wide need 10 + 2 * (14 + 2 + 7) + 4 = 60 pixels.
    int width = 10;
    for (const auto& e : m_emojis)
        width += fm1.horizontalAdvance(e) + 2 + fm2.horizontalAdvance(QString::number(m_counts.value(e, 0)));
    width += 4 * (int(m_emojis.size()) - 1);
    return QSize(width, std::max(fm1.height() + 2, 16));
}

void ReactionsBubbleWidget::paintEvent(QPaintEvent*) {
    if (m_total == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Half of the height less one is the radius that makes the ends full half circles: a badge 21
    // high has a frame 20 high after the inset, and a radius of 10.
    SmallItemsFrame(painter, rect(), (height() - 1) / 2.0, m_pressed, m_hovered);
    const QFont emojiFont = SmallItemsEmojiFont();
    const QFontMetrics fm1(emojiFont);
    const QFontMetrics fm2(font());
    painter.setPen(QColor(QStringLiteral("#333333")));
    int x = 5;
    // The emoji and the count use different fonts, so each gets its own baseline: the emoji hangs
    // from the top edge, the count is centred in the height.
    const int y1 = fm1.ascent();
    const int y2 = (height() - fm2.height()) / 2 + fm2.ascent();
    for (int i = 0; i < m_emojis.size(); ++i) {
        const QString count = QString::number(m_counts.value(m_emojis[i], 0));
        painter.setFont(emojiFont);
        painter.drawText(x, y1, m_emojis[i]);
        x += fm1.horizontalAdvance(m_emojis[i]) + 2;
        painter.setFont(font());
        painter.drawText(x, y2, count);
        x += fm2.horizontalAdvance(count);
        if (i + 1 < m_emojis.size()) x += 4;
    }
}

void ReactionsBubbleWidget::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

// Dropping the pressed flag as well means that a release arriving after the pointer has left is
// not taken for a click.
void ReactionsBubbleWidget::leaveEvent(QEvent*) {
    m_hovered = false;
    m_pressed = false;
    update();
}

void ReactionsBubbleWidget::mousePressEvent(QMouseEvent* event) {
    // QWidget's own handler ignores the press, so other buttons reach the parent, for instance for
    // a context menu.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    update();
    event->accept();
}

void ReactionsBubbleWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    update();
    // Releasing outside the badge cancels the click. The signal carries a global position, so a
    // receiver can place a popup without knowing this widget's coordinates.
    if (rect().contains(event->position().toPoint())) emit clicked(event->globalPosition().toPoint());
    event->accept();
}

PinnedBubbleWidget::PinnedBubbleWidget(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(20, 20);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_icon = LoadSvgPixmap(":/images/images/pinnedMsg.svg", QSize(18, 18), devicePixelRatioF());
}

void PinnedBubbleWidget::setPinned(bool pinned) {
    // A new badge starts out not pinned, so a first call with false returns here and leaves the
    // visibility alone; paintEvent draws nothing in that state.
    if (pinned == m_pinned) return;
    m_pinned = pinned;
    setVisible(pinned);
    updateGeometry();
    update();
}

QSize PinnedBubbleWidget::sizeHint() const {
    if (!m_pinned) return QSize(0, 0);
    if (m_icon.isNull()) return QSize(12, 18);
    return QSize(std::min(m_icon.width(), 24), std::max(std::min(m_icon.height(), 24), 18));
}

void PinnedBubbleWidget::paintEvent(QPaintEvent*) {
    if (!m_pinned) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    SmallItemsFrame(painter, rect(), (height() - 1) / 2.0, m_pressed, m_hovered);
    if (!m_icon.isNull()) painter.drawPixmap(QRect((width() - 18) / 2, (height() - 18) / 2, 18, 18), m_icon);
}

void PinnedBubbleWidget::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void PinnedBubbleWidget::leaveEvent(QEvent*) {
    m_hovered = false;
    m_pressed = false;
    update();
}

void PinnedBubbleWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    update();
    event->accept();
}

void PinnedBubbleWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    update();
    if (rect().contains(event->position().toPoint())) emit clicked(event->globalPosition().toPoint());
    event->accept();
}

SystemMessage::SystemMessage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SystemMessage"));
    resize(352, 196);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setStyleSheet(QStringLiteral("QWidget {\n\tbackground-color: transparent;\n}"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 2, 0, 2);
    message = new ChatBubbleTextBrowser(this);
    message->setObjectName(QStringLiteral("message"));
    message->setFocusPolicy(Qt::ClickFocus);
    message->setContextMenuPolicy(Qt::NoContextMenu);
    message->setStyleSheet(QStringLiteral(
        "border: 0px;\ncolor : grey;\npadding-left:5px;\npadding-right:5px;\nbackground-color:transparent;\nfont-size:10pt;"));
    message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message->setUndoRedoEnabled(false);
    message->setReadOnly(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Every line of a notice is centred, and its words are laid out once: centring each text
    // after setting it laid it out again, and centred only its first line.
    QTextOption centred = message->document()->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    message->document()->setDefaultTextOption(centred);
    // Links of a notice go through the checked opener like a message's, never straight out.
    connect(message, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { OpenBubbleLink(url); });
    grid->addWidget(message, 0, 0, 1, 1);
}

// m_textSet tells "never set" from "set to an empty text": without it a first empty notice would
// equal the empty m_text and be skipped.
void SystemMessage::setText(const std::string& text) {
    // Placing the row fills it again with the same words: laying them out twice more is waste.
    if (m_textSet && text == m_text) return;
    message->SetPlainTextLaidOutWhenShown(QString::fromStdString(text));
    m_text = text;
    m_textSet = true;
}

// Lays the text out with the wrap mode and font of a chat message and adds up the line heights.
// The 10 pixels taken from the row's width are the 5 pixel paddings of the notice's sheet, and
// they are added back to the result. An empty text has no parts and gives 10 by 14.
QSize SystemMessage::sizeHintForText(const std::string& text, const QRect& rowRect) {
    static const QFontMetrics metrics(GetChatMessageFont());
    const int leading = metrics.leading();
    const int available = rowRect.width() - 10;
    qreal total = 0;
    int widest = 0;
    QTextOption option;
    const QString all = QString::fromStdString(text);
    option.setWrapMode(ChatWrapModeFor(all));
    const QStringList parts = all.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        QTextLayout layout(part.trimmed(), GetChatMessageFont());
        layout.setTextOption(option);
        layout.beginLayout();
        // createLine returns an invalid line once the text is used up, which ends the loop. The
        // width has to be set before the height and natural width are read, since it decides where
        // the line breaks.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(available);
            total += leading + line.height();
            widest = std::max(widest, int(line.naturalTextWidth()));
        }
        layout.endLayout();
    }
    return QSize(widest + 10, int(total + 14));
}
