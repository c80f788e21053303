#pragma once
// Menus and actions shared by the video windows. Qt thread only.
class QAction;

// The ten window-layout actions every video window carries, one set for the application,
// in this order: tile along top, left, right and bottom, increase size, decrease size, save
// the layout, clear the saved layouts, keep the windows at one size, and back to the usual
// sizing. Each request applies their texts in the current language again. Returns the first
// entry of their array.
QAction* const* GetWindowLayoutActions();
inline constexpr int kWindowLayoutActionCount = 10;

class QMenu;

// The own camera's settings menu: "Video Setup...", "Select Background" (the background chooser,
// unless "disableVirtualBackground"), the "Video Settings" submenu (resolution, frame rate and
// mirroring of feed 0, and "PTZ" for a camera that can be steered) and "Add Another Camera". The camera driver has no
// settings page of its own here, so there is no "Camera Settings..." entry.
void PopulateLocalVideoSettingsMenu(QMenu* menu);
// The per-feed items, for the own main camera and the extra cameras' windows.
void AddResolutionMenuItems(unsigned char feedId, QMenu* menu, bool enabled);
void AddFrameRateMenuItems(unsigned char feedId, QMenu* menu, bool enabled);
void AddMirroringMenuItems(unsigned char feedId, QMenu* menu);
// With `show` (the own camera can be steered): a separator and the "PTZ" submenu, whose
// "Disable remote control" keeps the meeting's other participants from steering it.
void AddPTZMenu(QMenu* menu, bool show);
