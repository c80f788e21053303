#pragma once
// The stacking order of the client's own top-level windows. The window system does not
// tell it, so it is kept from activations: the window activated last is on top; windows
// never activated lie below all others, oldest first. Qt thread only.
#include <QWidget>
#include <vector>

// Starts following activations; called once when the Qt application exists.
void TrackWindowActivation();
// Top-level widgets that have a native window, lowest first.
std::vector<QWidget*> TopLevelWidgetsBottomUp();
