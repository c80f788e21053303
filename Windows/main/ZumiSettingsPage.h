#pragma once
// The main window's Settings page: its audio and video entry, which opens the set-up wizard
// (or brings the open one to the front), the camera section with its live preview and the
// microphone section with its level graph.
#include <functional>

class QWidget;

// Qt thread: the page as a child of parent; `openWizard` runs when the entry is pressed.
QWidget* MakeZumiSettingsPage(QWidget* parent, std::function<void()> openWizard);
