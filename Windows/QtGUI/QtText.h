#pragma once

#include <QString>

#include <string>

namespace zumiqt {

// The core's text is UTF-8.
inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A tool tip that shows outside text exactly as written. Qt reads a tip as markup only when it
// looks like markup; only such a text is turned into markup that shows it literally.
QString PlainToolTip(const QString& text);

}  // namespace zumiqt
