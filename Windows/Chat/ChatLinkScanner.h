#pragma once
// Web addresses in chat text, found in one pass over the text.
//
// The scanner finds exactly what the chat link pattern (GetLinkRegex, case-insensitive, with
// Unicode properties) finds with a global match, but in time linear in the text: the pattern's
// nested repetition backtracks exponentially over a run of trailing punctuation, so a contact's
// message of "http://" followed by twenty "!" froze the window for a tenth of a second per
// address. The pattern stays the reference for what a link is; the scanner is how it is found.
#include <QStringView>
#include <cstddef>
#include <vector>

// One address: the half-open range [begin, end) in UTF-16 code units of the scanned text.
struct WebAddressSpan {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool operator==(const WebAddressSpan&) const = default;
};

// No more than this many UTF-16 code units of one text are searched for addresses.
constexpr qsizetype kMaxWebAddressScan = 64 * 1024;

// The addresses of `text` in order, none overlapping. Only the first `limit` code units are
// searched, cut back to the last white space before the limit so that an address running past
// it is not made from its first part.
std::vector<WebAddressSpan> FindWebAddresses(QStringView text, qsizetype limit = kMaxWebAddressScan);
