#pragma once

#include <QString>

#include <string>

namespace zumiqt {

// The core's text is UTF-8.
inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace zumiqt
