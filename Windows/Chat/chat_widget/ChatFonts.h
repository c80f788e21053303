#pragma once
// The chat widgets' fonts: one family list, three sizes, made once on the GUI thread.
#include <QFont>
#include <QFontMetrics>

// 11 points; shared by every chat widget.
QFont& GetChatMessageFont();
// A second font of the same families at 11 points, a separate object: a change made to one of
// the two leaves the other as it is.
QFont& GetChatContentFont();
// Metrics of the same families at 10 points.
const QFontMetrics& GetChatMediumFontMetrics();
// Metrics of the same families at 8 points.
const QFontMetrics& GetChatSmallFontMetrics();
