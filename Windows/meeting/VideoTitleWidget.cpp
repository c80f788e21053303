#include "Windows/meeting/VideoTitleWidget.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSpacerItem>
#include <cstring>

namespace {
const char kTitleNameStyle[] =
    "QLabel{color:#FFF; font-size:10pt; font-weight:normal; padding-left:3px; padding-right:3px;}";
const char kTitleStarStyle[] = "QLabel{color:#FFF; font-size:8pt; font-weight:normal; padding-left:0px;}";
}  // namespace

QString VideoTitleWidget::NormalStyleSheet() { return QString::fromLatin1(kTitleNameStyle); }

VideoTitleWidget::VideoTitleWidget(QWidget* parent)
    : QWidget(parent), m_nameLabel(new QLabel(this)), m_starLabel(new QLabel(this)), m_layout(new QHBoxLayout) {
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    setLayoutDirection(Qt::LeftToRight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_starLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    // A peer chooses its own name: it is shown as text, never as markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setStyleSheet(kTitleNameStyle);
    m_nameLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_nameLabel->setMinimumSize(0, 25);

    m_starLabel->setTextFormat(Qt::PlainText);
    m_starLabel->setStyleSheet(kTitleStarStyle);
    m_starLabel->setText(QString::fromUtf8("\u2605"));
    m_starLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_starLabel->hide();

    m_layout->setContentsMargins(3, 3, 3, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_nameLabel);
    m_layout->addWidget(m_starLabel);
    m_layout->addItem(new QSpacerItem(0, 1, QSizePolicy::Expanding, QSizePolicy::Preferred));
    setLayout(m_layout);
    p_ApplyAlignment();
}

VideoTitleWidget::~VideoTitleWidget() = default;

void VideoTitleWidget::p_ApplyAlignment() {
    const Qt::Alignment side =
        layoutDirection() == Qt::RightToLeft ? (Qt::AlignRight | Qt::AlignAbsolute) : Qt::AlignLeft;
    m_nameLabel->setAlignment(Qt::AlignVCenter | side);
    m_starLabel->setAlignment(Qt::AlignVCenter | side);
    m_layout->setAlignment(Qt::AlignVCenter | side);
}

void VideoTitleWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) p_ApplyAlignment();
}

void VideoTitleWidget::SetLargeStyle(bool large) {
    m_cachedText.clear();
    QString style = NormalStyleSheet();
    if (large) {
        style.replace(style.indexOf("font-size:10pt;"), int(strlen("font-size:10pt;")), "font-size:14pt;");
        style.replace(style.indexOf("padding-left:3px;"), int(strlen("padding-left:3px;")),
                      "padding-left:6px;padding-right:6px;padding-top:3px;padding-bottom:3px;");
    }
    m_nameLabel->setStyleSheet(style);
    m_nameLabel->ensurePolished();
    setFixedHeight(sizeHint().height());
    m_largeStyle = large ? 1 : 0;
    update();
}

void VideoTitleWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_cachedText.clear();
}

void VideoTitleWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool starVisible = !m_starLabel->isHidden();
    if (m_nameLabel->text() != m_cachedText || starVisible != m_starShown) {
        m_starShown = starVisible;
        const int star = starVisible ? QFontMetrics(m_starLabel->font()).horizontalAdvance(m_starLabel->text()) + 6 : 0;
        const QString elided = QFontMetrics(m_nameLabel->font())
                                   .elidedText(m_fullText, Qt::ElideRight, m_nameLabel->maximumWidth() - star - 18);
        m_nameLabel->setText(elided);
        m_cachedText = m_nameLabel->text();
        QRect pill = m_nameLabel->geometry();
        pill.setWidth(m_nameLabel->sizeHint().width() + star);
        if (layoutDirection() == Qt::RightToLeft) pill.moveRight(width() - 1 - 3);
        m_pillRect = pill;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 127));
    painter.drawRoundedRect(m_pillRect, 10, 10);
    QWidget::paintEvent(event);
}
