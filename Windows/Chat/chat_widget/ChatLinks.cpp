/*
 * Decodes the capped start of a text to UTF-16 and scans that, so the returned positions index the
 * QString form of the text and not its bytes.
 */
#include "Windows/Chat/chat_widget/ChatLinks.h"

#include <QString>

#include "Windows/Chat/ChatLinkScanner.h"

std::vector<ChatLinkSpan> findLinks(const std::string& text) {
    std::vector<ChatLinkSpan> links;
    QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    if (bytes.size() > static_cast<qsizetype>(kMaxLinkScanBytes)) {
        // If a three-byte character starts at byte 65535, byte 65536 is a continuation byte; cut
        // steps back to 65535 and the character is left out whole.
        qsizetype cut = static_cast<qsizetype>(kMaxLinkScanBytes);
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes = bytes.left(cut);
    }
    const QString subject = QString::fromUtf8(bytes);
    for (const WebAddressSpan& address : FindWebAddresses(subject)) {
        const QString link = subject.mid(address.begin, address.end - address.begin);
        links.push_back({static_cast<int>(address.begin), static_cast<int>(address.end), link.toStdString()});
    }
    return links;
}
