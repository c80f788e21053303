#pragma once
// Texts shared by the chat rows, file cards and previews: a byte count for people and the
// pattern that finds web addresses in chat text.
#include <QString>
#include <cstdint>
#include <string>

// "812B", "12KB", "3.4MB": whole numbers up to KB, one decimal from MB up when there is a
// fraction; 1024 per step, at most TB.
std::string FormatFileSize(int64_t bytes);

// The web address pattern; capture group 1 is the address. Case-insensitive by its own flag.
const QString& GetLinkRegex();
