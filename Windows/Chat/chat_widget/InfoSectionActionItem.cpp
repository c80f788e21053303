/*
 * Draws and drives the clickable rows of an info menu and builds the column that holds them. A
 * left click or Space, Return or Enter ends in Activate, which flips the row's switch if it has
 * one and then emits clicked; the switch's own changes come out as toggled. The builder first
 * empties the section's layout, then appends in the order its methods are called. The static
 * lookups read the rows back from that layout.
 */
#include "Windows/Chat/chat_widget/InfoSectionActionItem.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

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
    // Must stay the first QLabel child: Texts and RowOf read a row through findChild, which would
    // return the arrow's label, without text, if that were created earlier.
    m_text = new QLabel(text, this);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_text);
    layout->addStretch();
    if (mode == CheckBox) {
        m_checkBox = new QCheckBox(this);
        // Keyboard focus stays on the row, whose keyPressEvent does the toggling. A mouse click on
        // the indicator is handled by the check box itself, so it gives toggled without clicked.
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
    // The overlay is black at alpha 20 of 255, so it darkens the fill under it: the hover grey 242
    // becomes about 223 and white about 235.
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
    // A slot of clicked may rebuild the menu, and the lines after this still use the row; that
    // works because InfoMenuBuilder removes rows with deleteLater.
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
    // The switch flips before clicked goes out: Space on an off row gives toggled(true), then
    // clicked, whose slots already see the new state.
    if (m_mode == CheckBox && m_checkBox) m_checkBox->toggle();
    emit clicked();
}

InfoMenuBuilder::InfoMenuBuilder(QWidget* section) : section_(section) {
    layout_ = qobject_cast<QVBoxLayout*>(section->layout());
    if (!layout_) {
        layout_ = new QVBoxLayout(section);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        return;
    }
    section->setUpdatesEnabled(false);
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The deletion waits for the event loop, so the old row is hidden now to keep it from
            // showing among the new ones.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item; deleting it leaves its widget alone.
        delete item;
    }
    section->setUpdatesEnabled(true);
}

void InfoMenuBuilder::Separator() {
    auto* line = new QWidget(section_);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->setStyleSheet("border-top: 1px solid #d0d0d0; margin: 0;");
    layout_->addWidget(line);
}

InfoSectionActionItem* InfoMenuBuilder::Row(const QString& text, InfoSectionActionItem::Mode mode, const char* style) {
    auto* item = new InfoSectionActionItem(text, mode, section_);
    item->setObjectName("infoMenuRow");
    if (style) item->setStyleSheet(style);
    layout_->addWidget(item);
    Separator();
    return item;
}

void InfoMenuBuilder::Finish() {
    layout_->addSpacerItem(new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed));
    Separator();
}

// Goes by the layout, not the section's children, as rows awaiting deletion are still children.
// Lines and the gap fail the cast: a menu of one row after Finish has four items (row, line, gap,
// line) and gives one text.
QStringList InfoMenuBuilder::Texts(const QWidget* section) {
    QStringList texts;
    if (!section->layout()) return texts;
    for (int i = 0; i < section->layout()->count(); ++i)
        if (auto* item = qobject_cast<InfoSectionActionItem*>(section->layout()->itemAt(i)->widget()))
            if (QLabel* label = item->findChild<QLabel*>()) texts << label->text();
    return texts;
}

QWidget* InfoMenuBuilder::RowOf(const QWidget* section, const QString& text) {
    if (!section->layout()) return nullptr;
    // An exact, case-sensitive match; with equal texts the topmost row wins.
    for (int i = 0; i < section->layout()->count(); ++i)
        if (auto* item = qobject_cast<InfoSectionActionItem*>(section->layout()->itemAt(i)->widget()))
            if (QLabel* label = item->findChild<QLabel*>(); label && label->text() == text) return item;
    return nullptr;
}
