#include "Windows/QtGUI/WindowStack.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <algorithm>

namespace {
// Activation order, oldest first (Qt thread only).
std::vector<QPointer<QWindow>>& ActivationOrder() {
    static auto* order = new std::vector<QPointer<QWindow>>;
    return *order;
}

void OnActivated(QWindow* window) {
    auto& order = ActivationOrder();
    std::erase_if(order, [window](const QPointer<QWindow>& w) { return w.isNull() || w == window; });
    if (window) order.emplace_back(window);
}
}  // namespace

void TrackWindowActivation() {
    ActivationOrder().clear();  // windows of an earlier application are gone
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, &OnActivated);
}

std::vector<QWidget*> TopLevelWidgetsBottomUp() {
    std::vector<QWindow*> windows;
    const auto& order = ActivationOrder();
    auto activated = [&order](QWindow* w) {
        return std::any_of(order.begin(), order.end(), [w](const QPointer<QWindow>& p) { return p == w; });
    };
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (!activated(w)) windows.push_back(w);
    for (const QPointer<QWindow>& w : order)
        if (w) windows.push_back(w.data());
    std::vector<QWidget*> widgets;
    for (QWindow* w : windows) {
        // Only windows that are widgets of ours; a window without a native handle yet has
        // never been shown and holds no state worth keeping.
        if (!w->handle()) continue;
        if (QWidget* widget = QWidget::find(w->winId())) widgets.push_back(widget);
    }
    return widgets;
}
