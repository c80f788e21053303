#pragma once
// Whether a test may click a control of a video window's bar: the bar itself comes with the
// mouse over the video and goes 3 s after it stopped, so a control is reported while its bar
// may show; the test's pointer moved onto it shows the bar before the click lands.
#include <QWidget>

#include "Windows/meeting/VideoToolbarWidget.h"

inline bool ShownInBar(QWidget* control) {
    if (!control) return false;
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
        if (auto* bar = qobject_cast<VideoToolbarWidget*>(up))
            return bar->IsAllowedToShow() && control->isVisibleTo(bar) && bar->parentWidget() &&
                   bar->parentWidget()->isVisible();
    return control->isVisible();
}
