#pragma once
// Sizes of a message body before any bubble exists, laid out with the same fonts and
// wrapping as the bubbles' text boxes. GUI thread only (the layout documents are reused).
#include <QPaintDevice>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

// Height of the sender-name line and of the time line.
int DisplaynameLineHeight();
int TimestampLineHeight();

// The display HTML of a quote's preview (words from outside): escaped, no links.
std::string ReplyPreviewHtml(const std::string& preview);

// replyKind: 0 none, 1 text, 2 picture, 3 file. replyPreview is the quoted words as text.
QSize CalcBubbleSize(const std::string& html, QPaintDevice* device, int available, bool isPriority, int replyKind,
                     const std::string& replySender, const std::string& replyPreview, int* replyHeight);
int CalcReplyWidth(QPaintDevice* device, int available, const std::string& sender, const std::string& replyPreview);
int CalcReplyTextHeight(QWidget* widget, int width, const QString& sender, const QString& replyPreview);
QSize CalcFileBubbleSize(int available, bool showPriority);
int CalcRowExtraHeight(bool showName, bool showTimestamp, bool showMarker, bool hasReactions, bool isPinned);
// A picture at most 200 px high and available - 6 px wide, plus the frame. Computed in 64
// bits and clamped; a picture without width or height gets the placeholder's size.
QSize CalcImageBubbleSize(int64_t w, int64_t h, int available);

// Benchmarks: the same text size with new documents per call.
QSize CalcBubbleSizeFreshDocuments(const std::string& html, QPaintDevice* device, int available);
