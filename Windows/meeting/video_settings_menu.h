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
