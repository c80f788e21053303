/*
 * Turns a byte count into short display text and hands out one shared pattern that picks web
 * addresses out of chat text.
 */
#include "Windows/Chat/ChatContentText.h"

#include <cmath>
#include <cstdio>

std::string FormatFileSize(int64_t bytes) {
    static const char* const kFileSizeUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[50];
    const bool fraction = value != std::floor(value);
    // 1536 bytes are 1.5 at KB and print as "2KB"; 1572864 bytes are 1.5 at MB and print as
    // "1.5MB".
    std::snprintf(text, sizeof text, (fraction && unit > 1) ? "%1.1f" : "%1.0f", value);
    return std::string(text) + kFileSizeUnits[unit];
}

const QString& GetLinkRegex() {
    static const QString pattern = QStringLiteral(
        R"RE((?i)\b((?:[a-z][\w-]+:(?:/{1,3}|[a-z0-9%])|www\d{0,3}\.|[a-z0-9.\-]+\.[a-z]{2,63}/)(?:[^\s()<>]+|\((?:[^\s()<>]+|\([^\s()<>]+\))*\))+(?:\((?:[^\s()<>]+|\([^\s()<>]+\))*\)|[^\s`!()\[\]{};:'".,<>?\x{00AB}\x{00BB}\x{201C}\x{201D}\x{2018}\x{2019}])))RE");
    return pattern;
}
