#pragma once
// Physical and logical pixels on the sharer's screens. The X server, the capture and XTEST
// work in physical pixels; Qt places widgets in logical ones, which are the physical ones
// divided by the screen's scale (Qt's device pixel ratio: the screen's DPI over 96 once the
// program scales by it). Every scale is a float, 1.0 on an unscaled screen. Qt thread only.
#include <cstdint>

#include <QRect>
#include <QRectF>

#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"

class QScreen;

// The scale of the primary screen; 1.0 without a screen.
float GetSystemDpiScale();
// The scale of the screen that holds most of `physical` (physical pixels), else of the screen
// nearest to its centre, else the primary one's.
float GetMonitorDpiScale(const ZumiAppshareRect& physical);
// The scale of the screen the window is on: this program's own widget by its screen, any
// other window by its place on the desktop; the primary screen's when the window is unknown.
float GetWindowDpiScale(uint64_t window);
// The desktop's width in physical pixels as the X server has it over the width of all screens
// as this program places windows (Qt's native screen rectangles); 1.0 when either is unknown.
float GetDesktopScaleRatio();

// A screen's rectangle in physical pixels: its origin is where Qt has it, its size is scaled.
QRect PhysicalGeometry(const QScreen& screen);
// Between the two kinds of pixels, on the screen that holds the rectangle (its top left when
// the logical one lies on no screen); unchanged off every screen.
QRect PhysicalToLogical(const QRect& physical);
QRectF LogicalToPhysical(const QRectF& logical);
// The number of physical pixels `logical` pixels take at `scale`, truncated.
int PhysicalPixels(int logical, float scale);
// A controller's point (pixels of the shared picture, from the peer) on the sharer's screen:
// false for a point before or past the area [left, right) x [top, bottom).
bool SharedAreaPoint(const QRect& area, int32_t x, int32_t y, QPoint& out);
