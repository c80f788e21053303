// Chat text as a contact may send it, searched for web addresses: every input is read in one
// pass (the run's -timeout bounds each), the addresses lie in order inside the text, and for
// short texts, where the link pattern's backtracking stays small, they are the pattern's own.
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Windows/Chat/ChatContentText.h"
#include "Windows/Chat/ChatLinkScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::vector<WebAddressSpan> found = FindWebAddresses(text);
    qsizetype previous = 0;
    for (const WebAddressSpan& span : found) {
        if (span.begin < previous || span.end <= span.begin || span.end > text.size()) std::abort();
        previous = span.end;
    }
    // A cut text yields no address the whole text does not have at the same place.
    const std::vector<WebAddressSpan> cut = FindWebAddresses(text, text.size() / 2);
    for (const WebAddressSpan& span : cut)
        if (std::find(found.begin(), found.end(), span) == found.end()) std::abort();
    if (text.size() > 24) return 0;
    static const QRegularExpression pattern(GetLinkRegex(), QRegularExpression::UseUnicodePropertiesOption |
                                                                QRegularExpression::MultilineOption);
    std::vector<WebAddressSpan> expected;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        expected.push_back({m.capturedStart(1), m.capturedEnd(1)});
    }
    if (found != expected) std::abort();
    return 0;
}
