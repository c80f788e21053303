#pragma once
// The one road from chat text to display HTML: escaped first, then web addresses linked,
// mentions coloured, spaces and line breaks kept visible. Pure string work.
#include <QString>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QTextOption>
#include <QUrl>
#include <QVariant>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"

// A mentioned user and the half-open UTF-16 range [begin, end) of the mention in the text.
using MentionRange = XMPP::ChatMessageMarkup::Mention;

// Mention ranges arrive from other clients: only ranges inside the text, not splitting a
// surrogate pair and not overlapping an earlier one are kept (sorted by start, end); the
// others are dropped with one log line.
std::vector<MentionRange> ValidMentionRanges(const QString& text, std::vector<MentionRange> mentions);

std::string ConvertToHtml(const std::string& text, std::vector<MentionRange> mentions, bool linkify,
                          bool allSpacesAsNbsp);

// Wraps each http, https or scheme-less web address of already escaped text in a link.
void Linkify(QString& text);

// Spaces and tabs outside tags become visible: the first space of a run stays a space unless
// allSpacesAsNbsp, further ones and tabs become non-breaking spaces.
void SpacesToHtml(std::string& html, bool allSpacesAsNbsp);

// Images in chat text are not shown: an empty box, nothing read. Returning nothing from
// loadResource is not enough, since Qt's own image handler then opens a plain path itself
// (a FIFO named in a message would hang the GUI thread).
class ChatNoImageHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override { return QSizeF(0, 0); }
    void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}
};

// Puts the reading-free image handler on any document (also on ones made elsewhere).
void DisarmChatDocumentImages(QTextDocument* document);

// How the chat's text boxes wrap `text` (plain or HTML): at word boundaries, a word wider than
// the box broken where it must. A text with a run of more than 1000 characters without a
// space wraps anywhere instead: Qt looks for that word's end again for each line it fills,
// so one long word took a time growing with the square of its length (200 KB: seconds).
QTextOption::WrapMode ChatWrapModeFor(const QString& text);

// A document for chat HTML that never loads anything: an <img> or a style sheet reference
// in a message must not reach the disk or the network.
class ChatPlainTextDocument : public QTextDocument {
public:
    explicit ChatPlainTextDocument(QObject* parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};
