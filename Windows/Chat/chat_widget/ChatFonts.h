#pragma once
// The chat widgets' fonts: one family list, three sizes, made once on the GUI thread.
#include <QFont>
#include <QFontMetrics>

// 11 points; shared by every chat widget.
QFont& GetChatFont();
// Metrics of the same families at 10 points.
const QFontMetrics& GetChatMediumFontMetrics();
// Metrics of the same families at 8 points.
const QFontMetrics& GetChatSmallFontMetrics();
