#pragma once
// The sharer's drawing layer: a frameless top-level window over the shared area that carries
// the sharer's canvas. X without a compositor has no translucent windows, so the layer's shape
// is what is drawn on it; everything else shows the shared window beneath. It takes no input
// but while a drawing mode is on, when it holds the pointer: a press outside the shared area
// leaves the mode. A box that blocks the program's windows takes the pointer back until it
// closes: held by a blocked window, no press could reach the box.
#include <QRect>
#include <QWidget>

#include "Windows/AppShare/annotation/AnnotationWidget.h"

class AnnotationWindowLayer : public QWidget {
    Q_OBJECT
public:
    AnnotationWindowLayer();
    AnnotationWidget* Canvas() const { return m_canvas; }
    void Place(const QRect& target);
    void SetMode(int mode);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void p_Reshape();
    AnnotationWidget* m_canvas;
};
