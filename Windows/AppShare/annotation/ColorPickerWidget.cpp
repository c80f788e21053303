/*
 * Builds a popup of colour buttons and carries a choice to the target canvas and to the toolbar
 * button's icon. The index ties the parts together: button i shows, marks and selects entry i of
 * Colors(). Toggle marks the canvas's present pen colour each time it opens the popup, so a pen
 * changed elsewhere is still marked rightly. The owner, the toolbar button and the canvas are held
 * by guarded pointers and tested before use, since they may be deleted before the popup.
 */
#include "Windows/AppShare/annotation/ColorPickerWidget.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QWindow>

#include "Windows/AppShare/annotation/AnnotationWidget.h"

namespace {

const char* const kPickerStyle =
    "#ColorPickerWidget\n{\n\tbackground-color: #545454;\n}\n\nQPushButton\n{\n\tborder: 1px solid #AAA;\n\tcolor:#FFF;\n\t"
    "padding:3 8 3 8;\n\tfont-weight: normal;\n\tmargin:1px;\n}\n\nQPushButton:hover\n{\n\tmargin:0px;\n}\n\n"
    "QPushButton:pressed\n{\n\tmargin:1px;\n}\n\nQPushButton[selected=\"true\"]\n{\n\tborder: 3px double #AAA;\n\t"
    "margin:0px;\n}";

// A style sheet rule on a dynamic property, here [selected="true"], is not applied again when the
// property changes; taking the style off and putting it on makes Qt match the rules anew.
void RepolishPickerButton(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

}  // namespace

const std::array<QColor, ColorPickerWidget::kColorCount>& ColorPickerWidget::Colors() {
    static const std::array<QColor, kColorCount> colors = {QColor("#DE0304"), QColor("#569BA0"), QColor("#02205F"),
                                                           QColor("#E27D06"), QColor("#1E9606"), QColor("#040404"),
                                                           QColor("#D7C211"), QColor("#FFFFFF")};
    return colors;
}

ColorPickerWidget::ColorPickerWidget(QWidget* owner, QAbstractButton* colorButton)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Popup), m_owner(owner), m_colorButton(colorButton) {
    setObjectName("ColorPickerWidget");
    setWindowTitle(tr("ZumiAppShareColorPicker"));
    resize(120, 108);
    setMinimumSize(120, 100);
    setMaximumSize(120, 108);
    setStyleSheet(kPickerStyle);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout");
    for (int i = 0; i < kColorCount; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString("btnColor%1").arg(i + 1));
        b->setFixedSize(40, 18);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QString("QPushButton\n{\n\tbackground-color:%1;\n}").arg(Colors()[size_t(i)].name().toUpper()));
        b->setProperty("selected", false);
        // Two a row, starting at grid row 2: index 5 lands in row 4, column 1.
        grid->addWidget(b, 2 + i / 2, i % 2);
        connect(b, &QPushButton::clicked, this, [this, b] { p_ColorSelecter(b); });
        m_buttons[size_t(i)] = b;
    }
}

void ColorPickerWidget::p_ColorSelecter(QWidget* button) {
    QColor color;
    for (int i = 0; i < kColorCount; ++i)
        if (m_buttons[size_t(i)] == button) color = Colors()[size_t(i)];
    // A widget that is not one of the buttons leaves the colour invalid: nothing changes and the
    // popup stays open.
    if (!color.isValid()) return;
    UpdateColorIcon(color);
    // Items drawn from now on take it; those drawn already keep theirs.
    if (m_target) m_target->penColor = color;
    hide();
}

void ColorPickerWidget::Toggle() {
    if (isVisible()) {
        hide();
        return;
    }
    if (m_owner && m_owner->window()->windowHandle()) {
        // Creates the native window; before the first show windowHandle() would be null and no
        // transient parent could be set.
        winId();
        if (QWindow* w = windowHandle()) w->setTransientParent(m_owner->window()->windowHandle());
    }
    const QColor pen = m_target ? m_target->penColor : Colors()[0];
    for (int i = 0; i < kColorCount; ++i) {
        // A pen colour outside the palette leaves no button marked.
        m_buttons[size_t(i)]->setProperty("selected", Colors()[size_t(i)] == pen);
        RepolishPickerButton(m_buttons[size_t(i)]);
    }
    Place();
    show();
    raise();
}

void ColorPickerWidget::Place() {
    if (!m_colorButton) return;
    move(m_colorButton->mapToGlobal(QPoint(0, 0)) + QPoint(0, m_colorButton->height()));
}

void ColorPickerWidget::UpdateColorIcon(const QColor& color) {
    if (!m_colorButton) return;
    // Drawn in device pixels, then given the ratio, so the icon measures about 48 logical pixels.
    // At ratio 1, b is 24 and w is 4: a disc of radius 16 inside a white ring of radius 20, in a
    // 48 pixel pixmap. At 1.5 they are 36 and 7, the radii 22 and 29, the pixmap 72.
    const qreal ratio = m_colorButton->devicePixelRatioF();
    const int b = int(ratio * 24);
    const int w = b / 5;
    QPixmap icon(2 * b, 2 * b);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(color);
        p.drawEllipse(QPointF(b, b), b - 2 * w, b - 2 * w);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.drawEllipse(QPointF(b, b), b - w, b - w);
    }
    icon.setDevicePixelRatio(ratio);
    m_colorButton->setIcon(QIcon(icon));
}

void ColorPickerWidget::SyncColorIcon() { UpdateColorIcon(m_target ? m_target->penColor : Colors()[0]); }
