#pragma once
// The main window's Settings page: for now its audio and video entry, which opens the
// set-up wizard (or brings the open one to the front).
#include <functional>

class QWidget;

// Qt thread: the page as a child of parent; `openWizard` runs when the entry is pressed.
QWidget* MakeZumiSettingsPage(QWidget* parent, std::function<void()> openWizard);
