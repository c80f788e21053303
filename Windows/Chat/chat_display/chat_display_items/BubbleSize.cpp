/*
 * Works out how many pixels a chat row's body, quote, picture or file card will take, so that a
 * row has its size before a widget is built for it. Text is really laid out in up to three reused
 * documents: slot 0 holds the message, slot 1 a quote's preview or sender, slot 2 the preview when
 * its height is wanted. CalcBubbleSize measures the message first, widens the result for the
 * quote, then adds the quote's height at that final width. File cards, pictures and row extras are
 * plain arithmetic whose constants must agree with the widgets' margins and fixed sizes.
 */
#include "Windows/Chat/chat_display/chat_display_items/BubbleSize.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"
#include "Windows/Chat/chat_widget/ChatFonts.h"

namespace {

// Placeholder card of a picture whose size is not known yet.
constexpr int kBubbleSizePlaceholderSide = 100;

QTextOption BubbleSizeWrapOption() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

QFont BubbleSizeBoldFont() {
    QFont font = GetChatMessageFont();
    font.setBold(true);
    return font;
}

// Reused layout documents: a row measured while scrolling must not build a document each time.
ChatPlainTextDocument& BubbleSizeDocument(int slot) {
    // slot must be 0, 1 or 2. A document is built at its first use and kept for the life of the
    // process.
    static ChatPlainTextDocument* docs[3] = {};
    if (!docs[slot]) {
        docs[slot] = new ChatPlainTextDocument();
        DisarmChatDocumentImages(docs[slot]);
        docs[slot]->setDefaultTextOption(BubbleSizeWrapOption());
    }
    return *docs[slot];
}

void BubbleSizePrepare(QTextDocument& doc, const QFont& font, QPaintDevice* device, qreal margin, qreal width) {
    // The device first: the reused document may still name the device of a view that is gone.
    doc.documentLayout()->setPaintDevice(device);
    // Each change of font, margin or width lays out again what the document holds: emptied
    // first, the text that follows is laid out once, at its width.
    const bool fontChanged = doc.defaultFont() != font;
    // Slot 1 switches between the plain font with margin 4 and the bold font with margin 0, so the
    // old state has to be compared on each call.
    if (fontChanged || doc.documentMargin() != margin || doc.textWidth() != width) doc.clear();
    if (fontChanged) doc.setDefaultFont(font);
    doc.setDocumentMargin(margin);
    if (doc.textWidth() != width) doc.setTextWidth(width);
}

QSize BubbleSizeOfText(QTextDocument& doc, const std::string& html, QPaintDevice* device, int available,
                       bool isPriority, double* textWOut) {
    // The 16 and 4 added at the end match the text box's 8 px side and 2 px top and bottom
    // padding. An ideal width of 100 and a height of 25 give 117 x 29, or 117 x 50 with the 21 px
    // priority header, if the header's text is no wider.
    double minWidth = 0.0;
    int extraTop = 0;
    if (isPriority) {
        minWidth = GetChatSmallFontMetrics().horizontalAdvance(QCoreApplication::translate("CMessageFromRemote", "PRIORITY MESSAGE")) + 10;
        extraTop = 21;
    }
    BubbleSizePrepare(doc, GetChatMessageFont(), device, 4, available - 77);
    const QString text = QString::fromStdString(html);
    // Wrapped as the bubble's box wraps it.
    QTextOption option = doc.defaultTextOption();
    // The reused document still has the wrap mode of the message measured before it.
    if (option.wrapMode() != ChatWrapModeFor(text)) {
        option.setWrapMode(ChatWrapModeFor(text));
        doc.setDefaultTextOption(option);
    }
    doc.setHtml(text);
    const double docHeight = doc.documentLayout()->documentSize().height();
    const double textW = std::max<double>(doc.idealWidth(), minWidth);
    *textWOut = textW;
    return QSize(int(std::ceil(textW + 0.5 + 16)), int(std::ceil(docHeight)) + 4 + extraTop);
}

}  // namespace

int DisplaynameLineHeight() {
    // Measured at the first call and then fixed. The bubble gives its name labels this same
    // height.
    static const int height = QFontMetrics(GetChatMessageFont()).height() + 4;
    return height;
}

int TimestampLineHeight() {
    static const int height = GetChatSmallFontMetrics().height() + 7;
    return height;
}

std::string ReplyPreviewHtml(const std::string& preview) { return ConvertToHtml(preview, {}, false, false); }

QSize CalcBubbleSize(const std::string& html, QPaintDevice* device, int available, bool isPriority, int replyKind,
                     const std::string& replySender, const std::string& replyPreview, int* replyHeight) {
    int quoteHeight = 0;
    double textW = 0;
    QSize size = BubbleSizeOfText(BubbleSizeDocument(0), html, device, available, isPriority, &textW);
    if (replyKind != 0) {
        int rw = 0;
        if (replyKind == 1) rw = CalcReplyWidth(device, available - 61, replySender, replyPreview);
        else if (replyKind == 2) rw = CalcReplyWidth(device, available - 161, replySender, replyPreview) + 100;
        else if (replyKind == 3) rw = CalcReplyWidth(device, available - 136, replySender, replyPreview) + 75;
        // The cap is the widest text box the row allows: with available 500 it is ceil(423 + 16.5)
        // = 440.
        const int maxW = int(std::ceil(float(std::max(available - 77, int(textW))) + 0.5f + 16.0f));
        if (rw > 0) rw = std::min(rw, maxW);
        size.setWidth(std::min(maxW, std::max(size.width(), rw)));
        // A text quote wraps, so its height can only be taken once the final width is known. The
        // fixed heights are the 80 px thumbnail and the 60 px file area plus 10 px margins above
        // and below.
        if (replyKind == 1) {
            QWidget* widget = device ? dynamic_cast<QWidget*>(device) : nullptr;
            quoteHeight = CalcReplyTextHeight(widget, size.width(), QString::fromStdString(replySender),
                                              QString::fromStdString(replyPreview));
        } else if (replyKind == 2) {
            quoteHeight = 100;
        } else if (replyKind == 3) {
            quoteHeight = 80;
        }
        size.setHeight(size.height() + quoteHeight);
    }
    if (replyHeight) *replyHeight = quoteHeight;
    return size;
}

int CalcReplyWidth(QPaintDevice* device, int available, const std::string& sender, const std::string& replyPreview) {
    // The 36 px taken off here come back in the result: a name of 91 px counts as 100, a preview
    // of 150.2 px as 151, and the quote is 187 wide.
    const int textW = std::max(available - 36, 0);
    const QFontMetrics bold(BubbleSizeBoldFont(), device);
    const QRect r = bold.tightBoundingRect(QString::fromStdString(sender));
    const int nameW = std::min(textW, (sender.empty() ? 0 : r.right() - r.left() + 1) + 9);
    QTextDocument& doc = BubbleSizeDocument(1);
    BubbleSizePrepare(doc, GetChatMessageFont(), device, 4, textW);
    doc.setHtml(QString::fromStdString(ReplyPreviewHtml(replyPreview)));
    const int ideal = int(std::ceil(std::min<double>(textW, doc.idealWidth())));
    return std::max(nameW, ideal) + 36;
}

// Name and preview are wrapped at the same width and their rounded heights added: 18 + 26 + 30 =
// 74.
int CalcReplyTextHeight(QWidget* widget, int width, const QString& sender, const QString& replyPreview) {
    const int textW = std::max(width - 36, 0);
    QTextDocument& names = BubbleSizeDocument(1);
    BubbleSizePrepare(names, BubbleSizeBoldFont(), widget, 0, textW);
    names.setPlainText(sender);
    const double h1 = std::ceil(names.size().height());
    QTextDocument& text = BubbleSizeDocument(2);
    BubbleSizePrepare(text, GetChatMessageFont(), widget, 4, textW);
    text.setHtml(QString::fromStdString(ReplyPreviewHtml(replyPreview.toStdString())));
    const double h2 = std::ceil(text.size().height());
    return int(h2 + h1 + 30);
}

QSize CalcFileBubbleSize(int available, bool showPriority) {
    // The 21 px difference is the height of the priority header.
    return QSize(std::min(available - 61, 250), showPriority ? 121 : 100);
}

int CalcRowExtraHeight(bool showName, bool showTimestamp, bool showMarker, bool hasReactions, bool isPinned) {
    // Time and marker share one line. The 20 and 12 are the heights of the bubble's reactions and
    // pin spacers.
    return (showTimestamp || showMarker ? TimestampLineHeight() : 1) + (showName ? DisplaynameLineHeight() : 0) +
           (hasReactions ? 20 : 0) + (isPinned ? 12 : 0);
}

QSize CalcImageBubbleSize(int64_t w, int64_t h, int available) {
    if (w <= 0 || h <= 0)
        return QSize(kBubbleSizePlaceholderSide + 18, kBubbleSizePlaceholderSide + 12);
    const int64_t limit = std::max<int64_t>(int64_t(available) - 6, 1);
    int64_t bw = 0;
    int64_t bh = 0;
    // With available 500 the limit is 494. 800 x 400 scales to 400 x 200 and gives 418 x 212; 2000
    // x 400 would need 1018, so it becomes 512 x 110. The frame's 18 px count towards the limit in
    // this branch only.
    if (h > 200) {
        const int64_t s = w * 200 / h + 18;
        if (s <= limit) {
            bw = s;
            bh = 212;
        } else {
            bw = limit + 18;
            bh = limit * h / w + 12;
        }
    } else if (w <= limit) {
        bw = w + 18;
        bh = h + 12;
    } else {
        bw = limit + 18;
        bh = limit * h / w + 18;
    }
    // Half of the int range leaves callers room to add row heights without overflow.
    constexpr int64_t kMax = std::numeric_limits<int>::max() / 2;
    return QSize(int(std::clamp<int64_t>(bw, 0, kMax)), int(std::clamp<int64_t>(bh, 0, kMax)));
}

QSize CalcBubbleSizeFreshDocuments(const std::string& html, QPaintDevice* device, int available) {
    ChatPlainTextDocument doc;
    DisarmChatDocumentImages(&doc);
    doc.setDefaultTextOption(BubbleSizeWrapOption());
    double textW = 0;
    return BubbleSizeOfText(doc, html, device, available, false, &textW);
}
