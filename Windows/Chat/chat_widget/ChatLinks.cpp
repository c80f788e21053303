#include "Windows/Chat/chat_widget/ChatLinks.h"

#include <QRegularExpression>

#include "Windows/Chat/ChatContentText.h"

std::vector<ChatLinkSpan> findLinks(const std::string& text) {
    std::vector<ChatLinkSpan> links;
    static const QRegularExpression pattern(GetLinkRegex(), QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid()) return links;
    QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    if (bytes.size() > static_cast<qsizetype>(kMaxLinkScanBytes)) {
        qsizetype cut = static_cast<qsizetype>(kMaxLinkScanBytes);
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes = bytes.left(cut);
    }
    const QString subject = QString::fromUtf8(bytes);
    int lastEnd = -1;
    auto it = pattern.globalMatch(subject);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart(1);
        const qsizetype end = match.capturedEnd(1);
        if (start < 0 || end <= lastEnd) continue;
        links.push_back({static_cast<int>(start), static_cast<int>(end), match.captured(1).toStdString()});
        lastEnd = static_cast<int>(end);
    }
    return links;
}
