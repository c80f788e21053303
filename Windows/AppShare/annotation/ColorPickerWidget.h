#pragma once
// The pen colour popup of the sharing toolbars: eight colours in two columns. A choice sets the
// pen colour of one canvas (for the items drawn from then on) and redraws the colour button's
// icon; the popup then hides.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <array>

#include "Windows/AppShare/annotation/AnnotationWidget.h"

class QAbstractButton;
class QPushButton;

class ColorPickerWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColorCount = 8;
    // Picker order; the first is the sharer's own colour.
    static const std::array<QColor, kColorCount>& Colors();

    // owner: the window the popup belongs to (its transient parent while shown);
    // colorButton: the toolbar's button whose icon shows the current colour.
    ColorPickerWidget(QWidget* owner, QAbstractButton* colorButton);

    void SetTarget(AnnotationWidget* canvas) { m_target = canvas; }
    AnnotationWidget* Target() const { return m_target; }
    QPushButton* ColorButton(int index) const { return m_buttons[size_t(index)]; }
    // The toolbar's Color button: hides the popup when it shows, else shows it below the
    // button with the current colour marked.
    void Toggle();
    void Place();
    void UpdateColorIcon(const QColor& color);
    void SyncColorIcon();
    void p_ColorSelecter(QWidget* button);

private:
    QPointer<QWidget> m_owner;
    QPointer<QAbstractButton> m_colorButton;
    QPointer<AnnotationWidget> m_target;
    std::array<QPushButton*, kColorCount> m_buttons{};
};
