#include "Windows/Chat/chat_widget/InfoSectionActionItem.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "Windows/QtGUI/SvgPixmap.h"

InfoSectionActionItem::InfoSectionActionItem(const QString& text, Mode mode, QWidget* parent)
    : QWidget(parent), m_mode(mode) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(40);
    setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    m_text = new QLabel(text, this);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_text);
    layout->addStretch();
    if (mode == CheckBox) {
        m_checkBox = new QCheckBox(this);
        m_checkBox->setFocusPolicy(Qt::NoFocus);
        m_checkBox->setStyleSheet(
            "QCheckBox::indicator { width: 28px; height: 16px; }"
            "QCheckBox::indicator:unchecked, QCheckBox::indicator:unchecked:pressed { image: "
            "url(:/images/images/checkbox/check_off.svg); }"
            "QCheckBox::indicator:unchecked:hover { image: url(:/images/images/checkbox/check_off_hover.svg); }"
            "QCheckBox::indicator:checked, QCheckBox::indicator:checked:pressed { image: "
            "url(:/images/images/checkbox/check_on.svg); }"
            "QCheckBox::indicator:checked:hover { image: url(:/images/images/checkbox/check_on_hover.svg); }"
            "QCheckBox::indicator:checked:disabled { image: url(:/images/images/checkbox/check_off.svg); }");
        connect(m_checkBox, &QCheckBox::toggled, this, &InfoSectionActionItem::toggled);
        layout->addWidget(m_checkBox);
    } else if (mode == Arrow) {
        m_arrow = new QLabel(this);
        m_arrow->setFixedSize(16, 16);
        layout->addWidget(m_arrow);
    }
    m_arrowPixmap = LoadSvgPixmap(":/images/images/rightArrow.svg", QSize(8, 13), devicePixelRatioF());
    if (m_arrow) m_arrow->setPixmap(m_arrowPixmap);
}

void InfoSectionActionItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_hovered ? m_hover : m_normal);
    if (m_pressed) painter.fillRect(rect(), m_pressedOverlay);
}

void InfoSectionActionItem::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void InfoSectionActionItem::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void InfoSectionActionItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void InfoSectionActionItem::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    if (click) Activate();
    m_pressed = false;
    update();
    QWidget::mouseReleaseEvent(event);
}

void InfoSectionActionItem::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        Activate();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InfoSectionActionItem::Activate() {
    if (m_mode == CheckBox && m_checkBox) m_checkBox->toggle();
    emit clicked();
}
