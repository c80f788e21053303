/*
 * Turns message text into display HTML in a fixed order: the text is cut at the accepted mention
 * ranges, each piece is escaped and on request linked, and only then are spaces and line breaks
 * replaced over the whole result. The order matters because the space step tells tags from text by
 * angle brackets, which works only once those in the message are escaped. Documents can also be
 * given an image handler that draws nothing, and a wrap mode is chosen from the longest run
 * without spaces.
 */
#include "Windows/Chat/chat_display/ChatTextFormat.h"

#include <QAbstractTextDocumentLayout>

#include <QTextDocumentFragment>
#include <algorithm>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/ChatLinkScanner.h"

namespace {

// Positions 0 and text.size() are edges and split nothing; testing them first also keeps both at()
// calls in range.
bool ChatTextSplitsPair(const QString& text, int at) {
    return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
}

// Escaped and, when asked, linked.
QString ChatTextEscapeSpan(const QString& text, bool linkify) {
    QString escaped = text.toHtmlEscaped();
    if (linkify) Linkify(escaped);
    return escaped;
}

}  // namespace

std::vector<MentionRange> ValidMentionRanges(const QString& text, std::vector<MentionRange> mentions) {
    std::stable_sort(mentions.begin(), mentions.end(), [](const MentionRange& a, const MentionRange& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    std::vector<MentionRange> kept;
    kept.reserve(mentions.size());
    size_t dropped = 0;
    const int length = static_cast<int>(text.size());
    for (auto& range : mentions) {
        const bool inside = range.begin >= 0 && range.begin < range.end && range.end <= length;
        const bool whole = inside && !ChatTextSplitsPair(text, range.begin) && !ChatTextSplitsPair(text, range.end);
        // Thanks to the sorting, the last kept range is enough to test: after 0 to 5, a range 3 to
        // 8 is dropped and 5 to 8 is kept, since ends are exclusive.
        const bool overlaps = !kept.empty() && range.begin < kept.back().end;
        if (!whole || overlaps) {
            ++dropped;
            continue;
        }
        kept.push_back(std::move(range));
    }
    if (dropped > 0)
        zumiLog((ZumiFormat("ConvertToHtml: dropped %1% mention ranges outside the text or overlapping") % dropped)
                    .str(),
                1);
    return kept;
}

std::string ConvertToHtml(const std::string& text, std::vector<MentionRange> mentions, bool linkify,
                          bool allSpacesAsNbsp) {
    const QString source = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString html;
    if (mentions.empty()) {
        html = ChatTextEscapeSpan(source, linkify);
    } else {
        // Ranges count UTF-16 units of the unescaped text, so the cutting comes before the
        // escaping, which would shift them.
        const std::vector<MentionRange> ranges = ValidMentionRanges(source, std::move(mentions));
        html.reserve(source.size() + 64);
        int at = 0;
        for (const auto& range : ranges) {
            html += ChatTextEscapeSpan(source.mid(at, range.begin - at), linkify);
            // Mention text is never linked.
            html += QStringLiteral("<span style='color:#0000ff';><b>");
            html += source.mid(range.begin, range.end - range.begin).toHtmlEscaped();
            html += QStringLiteral("</b></span>");
            at = range.end;
        }
        html += ChatTextEscapeSpan(source.mid(at), linkify);
    }

    std::string spaced = html.toStdString();
    SpacesToHtml(spaced, allSpacesAsNbsp);
    QString lines = QString::fromStdString(spaced);
    const QString br = QStringLiteral("<br/>");
    // The pair goes first, or it would become two breaks.
    lines.replace(QStringLiteral("\r\n"), br);
    lines.replace(QChar(u'\r'), br);
    lines.replace(QChar(u'\n'), br);
    lines.replace(QChar(0x2028), br);
    lines.replace(QChar(0x2029), QStringLiteral("<p>"));
    return lines.toStdString();
}

void Linkify(QString& text) {
    const std::vector<WebAddressSpan> addresses = FindWebAddresses(text);
    if (addresses.empty()) return;
    QString result;
    result.reserve(text.size() + 64);
    qsizetype written = 0;
    for (const WebAddressSpan& address : addresses) {
        const qsizetype start = address.begin;
        const qsizetype end = address.end;
        result += QStringView(text).mid(written, start - written);
        const QString captured = text.mid(start, end - start);
        // The address comes from escaped text, so an escaped ampersand in a query is decoded
        // before parsing. The href is escaped again below, while the visible text keeps its
        // escaped form.
        const QString plain = QTextDocumentFragment::fromHtml(captured).toPlainText();
        // An address without a scheme gets http here and so passes the test below.
        const QUrl url = QUrl::fromUserInput(plain);
        // Only web pages: a chat link must never open a local file, a share or a script.
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            result += QStringLiteral("<a href=\"");
            result += QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded)).toHtmlEscaped();
            result += QStringLiteral("\">");
            result += captured;
            result += QStringLiteral("</a>");
        } else {
            result += captured;
        }
        written = end;
    }
    result += QStringView(text).mid(written);
    text = result;
}

void SpacesToHtml(std::string& html, bool allSpacesAsNbsp) {
    std::string out;
    out.reserve(html.size() + 100);
    int depth = 0;
    bool inRun = false;
    for (const char c : html) {
        // Spaces inside tags separate attributes and stay as they are. A tag, a tab or any other
        // character ends a run, so the first space after it is an ordinary one again unless
        // allSpacesAsNbsp is set.
        if (c == '<') {
            ++depth;
            out += c;
        } else if (c == '>') {
            if (depth > 0) --depth;
            out += c;
        } else if (c == ' ' && depth == 0) {
            out += (allSpacesAsNbsp || inRun) ? "&nbsp;" : " ";
            inRun = true;
            continue;
        } else if (c == '\t' && depth == 0) {
            out += "&nbsp;&nbsp;&nbsp;&nbsp;";
        } else {
            out += c;
        }
        inRun = false;
    }
    html.swap(out);
}

void DisarmChatDocumentImages(QTextDocument* document) {
    if (!document || document->property("zumiNoImages").toBool()) return;
    // The property keeps a second call from registering another handler. The handler is a child of
    // the document and is deleted with it.
    document->setProperty("zumiNoImages", true);
    document->documentLayout()->registerHandler(QTextFormat::ImageObject, new ChatNoImageHandler(document));
}

ChatPlainTextDocument::ChatPlainTextDocument(QObject* parent) : QTextDocument(parent) { DisarmChatDocumentImages(this); }

QVariant ChatPlainTextDocument::loadResource(int /*type*/, const QUrl& /*name*/) { return QVariant(); }

QTextOption::WrapMode ChatWrapModeFor(const QString& text) {
    constexpr int kLongestRun = 1000;
    int run = 0;
    for (const QChar c : text) {
        // A run of 1000 still wraps at words; the 1001st character switches. In HTML a written-out
        // nbsp entity counts as six characters, not as a space.
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestRun) return QTextOption::WrapAnywhere;
    }
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}
