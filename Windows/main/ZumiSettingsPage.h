#pragma once
// The main window's Settings page: the General, Audio and Video tabs, with the set-up
// wizard's entry on the General tab.
#include <functional>

class QWidget;

// Qt thread: the page as a child of parent; `openWizard` runs when the wizard's entry is pressed.
QWidget* MakeZumiSettingsPage(QWidget* parent, std::function<void()> openWizard);
