#pragma once
// The main window as start-up and the welcome pass reach it. The main window subsystem
// registers a creator; while none is registered there is no main window and the calls
// that would use it do nothing.
#include <QWidget>
#include <functional>

class ZumiMainWindowInterface : public QWidget {
public:
    using QWidget::QWidget;
    // One-time set-up after sign-in.
    virtual void InitAfterSignIn() = 0;
    // Shows the window (restored when minimised), raises and activates it; with
    // forceForeground also forces it to the foreground.
    virtual void ShowAndActivate(bool forceForeground) = 0;
};

// Runs on the Qt thread; returns a new window without parent (or null).
using MainWindowCreator = std::function<ZumiMainWindowInterface*()>;
void SetMainWindowCreator(MainWindowCreator creator);
