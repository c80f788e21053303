#pragma once
// Web addresses in chat text, with their positions in UTF-16 code units.
#include <string>
#include <vector>

struct ChatLinkSpan {
    int begin = 0;
    int end = 0;  // exclusive
    std::string link;
};

// Only the first kMaxLinkScanBytes of a text are searched (FindWebAddresses): a pasted megabyte
// is not read whole on the GUI thread.
constexpr size_t kMaxLinkScanBytes = 64 * 1024;

std::vector<ChatLinkSpan> findLinks(const std::string& text);
