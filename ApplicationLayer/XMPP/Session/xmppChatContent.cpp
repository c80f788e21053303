/*
 * Converts the rich parts of a chat message to an XHTML-IM element tree and back. For sending,
 * each part is visited in turn and appends one child to the body, with its texts sanitized on the
 * way. For receiving, the body's direct children are searched in a fixed order of precedence, and
 * the result holds one kind of content. Numbers are read strictly, and a bad one ends the parse
 * with an exception instead of a partial result.
 */
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"

#include <gloox/message.h>
#include <gloox/xhtmlim.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {
namespace {

const std::string kXhtml = "http://www.w3.org/1999/xhtml";

// An empty value leaves the attribute out altogether, so an image without alt text is written with
// no "alt".
void Attribute(gloox::Tag& tag, const std::string& name, const std::string& value) {
    AddAttributeIfNotEmpty(tag, name, SanitizeOutgoingText(value, "chat content attribute"));
}

// Has one overload for each kind of part; std::visit does not compile for a kind that lacks one. A
// tag created with a parent is attached to it and deleted with it, so the plain new calls here
// need no delete.
struct PartWriter {
    gloox::Tag* body;
    void operator()(const ChatImagePart& p) const {
        auto* img = new gloox::Tag(body, "img");
        Attribute(*img, "src", p.source);
        Attribute(*img, "alt", p.alt);
    }
    void operator()(const ChatFilePart& p) const {
        auto* a = new gloox::Tag(body, "a");
        Attribute(*a, "href", p.address);
        Attribute(*a, "download", p.downloadName);
        Attribute(*a, "type", p.mimeType);
        // Numbers bypass Attribute and are written even when zero: an empty file gets size "0",
        // which the reader needs because it requires a number.
        a->addAttribute("size", std::to_string(p.size));
    }
    void operator()(const ChatReferencePart& p) const {
        auto* r = new gloox::Tag(body, "reference");
        Attribute(*r, "jid", p.user);
        r->addAttribute("begin", std::to_string(p.begin));
        r->addAttribute("end", std::to_string(p.end));
        Attribute(*r, "uri", p.uri);
        Attribute(*r, "type", p.type);
    }
    void operator()(const ChatReplyPart& p) const {
        // "to" before "id", as peers write it.
        auto* r = new gloox::Tag(body, "reply");
        Attribute(*r, "to", p.to);
        Attribute(*r, "id", p.id);
        Attribute(*r, "originalSenderName", p.senderName);
        Attribute(*r, "originalMessageType", p.messageType);
        Attribute(*r, "originalMessagePreview", p.preview);
        Attribute(*r, "originalMessageThumbnail", p.thumbnail);
    }
};

// As this never returns, Number and ContentFileSize can end with a call to it and need no value
// for the failure case.
[[noreturn]] void ContentNotANumber(const gloox::Tag& tag, const std::string& name) {
    throw ContentNumberError("rich content: \"" + name + "\" of <" + tag.name() + "> is not a number");
}

int32_t Number(const gloox::Tag& tag, const std::string& name) {
    // The test is on the optional, not on the number, so a begin of "0" is accepted and returned
    // as 0.
    if (auto value = ReadStrictInt32(tag.findAttribute(name))) return *value;
    ContentNotANumber(tag, name);
}

// A file's size: 64 bits, files pass 2 GiB.
int64_t ContentFileSize(const gloox::Tag& tag) {
    if (auto value = ReadStrictInt64(tag.findAttribute("size"))) return *value;
    ContentNotANumber(tag, "size");
}

}  // namespace

std::unique_ptr<gloox::Tag> BuildXhtmlContent(const std::vector<ChatContentPart>& parts) {
    if (parts.empty()) return nullptr;
    auto html = std::make_unique<gloox::Tag>("html");
    html->setXmlns(gloox::XMLNS_XHTML_IM);
    // The body belongs to html, so returning html hands over the whole tree, and an exception
    // while writing a part frees it.
    auto* body = new gloox::Tag(html.get(), "body");
    body->setXmlns(kXhtml);
    for (const ChatContentPart& part : parts) std::visit(PartWriter{body}, part);
    return html;
}

ReceivedContent ParseReceivedContent(const gloox::Message& message) {
    const auto* xhtml = message.findExtension<gloox::XHtmlIM>(gloox::ExtXHtmlIM);
    // xhtml() is null for an html element without an XHTML body; tag() would crash then.
    const gloox::Tag* html = xhtml ? xhtml->xhtml() : nullptr;
    const gloox::Tag* body = html ? html->findChild("body") : nullptr;
    if (!body) return std::monostate{};
    // Precedence decides what is kept: a body with an image and a reply yields just the image, and
    // the reply is not read.
    if (const gloox::Tag* img = body->findChild("img"))
        return ReceivedImage{img->findAttribute("src"), img->findAttribute("alt")};
    if (const gloox::Tag* a = body->findChild("a"))
        return ReceivedFile{a->findAttribute("href"), a->findAttribute("download"), a->findAttribute("type"),
                            ContentFileSize(*a)};
    ReceivedReferences references;
    for (const gloox::Tag* child : body->children()) {
        // The type is tested before the numbers are read, so a "data" reference with a malformed
        // begin is skipped and does not throw.
        if (child->name() == "reference" && child->findAttribute("type") != "data")
            references.mentions.push_back(
                ReceivedMention{child->findAttribute("jid"), Number(*child, "begin"), Number(*child, "end")});
        else if (child->name() == "reply")
            references.replies.push_back(ReceivedReply{
                child->findAttribute("id"), child->findAttribute("to"), child->findAttribute("originalSenderName"),
                child->findAttribute("originalMessageType"), child->findAttribute("originalMessagePreview"),
                child->findAttribute("originalMessageThumbnail")});
    }
    // Without this a body of plain text would be reported as references with two empty lists
    // instead of as no content.
    if (references.mentions.empty() && references.replies.empty()) return std::monostate{};
    return references;
}

}  // namespace XMPP
