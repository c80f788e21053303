#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <memory>
#include <utility>

#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"

namespace {

// Far more than a message's body with its parts (body > child) ever has.
constexpr int kContentMaxDepth = 16;
constexpr size_t kContentMaxSize = 256 * 1024;
const char kContentXhtml[] = "http://www.w3.org/1999/xhtml";

// The deepest element nesting of a text, counted without parsing it, so a hostile depth never
// reaches the parser (which builds, and later frees, the tree recursively).
int ContentNestingDepth(const std::string& text) {
    int depth = 0, deepest = 0;
    bool inTag = false, closing = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (!inTag) {
            if (c != '<') continue;
            const char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if (next == '!' || next == '?') continue;  // comments, declarations: the parser decides
            inTag = true;
            closing = next == '/';
            if (closing) {
                --depth;
            } else if (++depth > deepest) {
                deepest = depth;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            inTag = false;
            if (!closing && i > 0 && text[i - 1] == '/') --depth;
        }
    }
    return deepest;
}

class ContentTagHandler : public gloox::TagHandler {
public:
    ~ContentTagHandler() override { delete tag_; }
    void handleTag(gloox::Tag* tag) override {
        delete tag_;
        tag_ = tag->clone();
    }
    const gloox::Tag* tag() const { return tag_; }

private:
    gloox::Tag* tag_ = nullptr;
};

// A number attribute (size, begin, end) that is missing or no plain decimal number reads as 0:
// the file or mention stays with the message rather than the message's content going missing.
// The offsets are not checked here; the views keep only ranges that lie inside the text.
ArchivedMessageContent ContentOf(const gloox::Tag& root) {
    if (const gloox::Tag* img = root.findChild("img")) return ArchivedImage{img->findAttribute("src"), img->findAttribute("alt")};
    if (const gloox::Tag* a = root.findChild("a"))
        return ArchivedFile{a->findAttribute("href"), a->findAttribute("download"), a->findAttribute("type"),
                            XMPP::ReadStrictInt64(a->findAttribute("size")).value_or(0)};
    ArchivedStyling styling;
    for (const gloox::Tag* child : root.children()) {
        if (child->name() == "reference" && child->findAttribute("type") != "data") {
            ArchivedMention mention;
            mention.jid = child->findAttribute("jid");
            // Without a start the end means nothing: both stay 0.
            if (const auto begin = XMPP::ReadStrictInt32(child->findAttribute("begin"))) {
                mention.begin = *begin;
                mention.end = XMPP::ReadStrictInt32(child->findAttribute("end")).value_or(0);
            }
            styling.mentions.push_back(std::move(mention));
        } else if (child->name() == "reply") {
            styling.replies.push_back(ArchivedReply{child->findAttribute("id"), child->findAttribute("to"),
                                                    child->findAttribute("originalSenderName"),
                                                    child->findAttribute("originalMessageType"),
                                                    child->findAttribute("originalMessagePreview"),
                                                    child->findAttribute("originalMessageThumbnail")});
        }
    }
    if (styling.mentions.empty() && styling.replies.empty()) return std::monostate{};
    return styling;
}

void ContentAttribute(gloox::Tag& tag, const std::string& name, const std::string& value) {
    if (!value.empty()) tag.addAttribute(name, value);
}

struct ReceivedPartWriter {
    gloox::Tag* body;
    void operator()(const std::monostate&) const {}
    void operator()(const XMPP::ReceivedImage& p) const {
        auto* img = new gloox::Tag(body, "img");
        ContentAttribute(*img, "src", p.src);
        ContentAttribute(*img, "alt", p.alt);
    }
    void operator()(const XMPP::ReceivedFile& p) const {
        auto* a = new gloox::Tag(body, "a");
        ContentAttribute(*a, "href", p.href);
        ContentAttribute(*a, "download", p.download);
        ContentAttribute(*a, "type", p.type);
        a->addAttribute("size", std::to_string(p.size));
    }
    void operator()(const XMPP::ReceivedReferences& p) const {
        for (const XMPP::ReceivedMention& m : p.mentions) {
            auto* r = new gloox::Tag(body, "reference");
            ContentAttribute(*r, "jid", m.jid);
            r->addAttribute("begin", std::to_string(m.begin));
            r->addAttribute("end", std::to_string(m.end));
        }
        for (const XMPP::ReceivedReply& reply : p.replies) {
            auto* r = new gloox::Tag(body, "reply");
            ContentAttribute(*r, "id", reply.id);
            ContentAttribute(*r, "to", reply.to);
            ContentAttribute(*r, "originalSenderName", reply.originalSenderName);
            ContentAttribute(*r, "originalMessageType", reply.originalMessageType);
            ContentAttribute(*r, "originalMessagePreview", reply.originalMessagePreview);
            ContentAttribute(*r, "originalMessageThumbnail", reply.originalMessageThumbnail);
        }
    }
};

}  // namespace

ArchivedMessageContent ParseArchivedContent(const std::string& markup, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return ArchivedMessageContent{};
    };
    if (error) error->clear();
    if (markup.empty()) return {};
    if (markup.size() > kContentMaxSize) return fail("markup too large");
    if (ContentNestingDepth(markup) > kContentMaxDepth) return fail("markup nested too deep");
    ContentTagHandler handler;
    gloox::Parser parser(&handler);
    std::string copy = markup;
    if (parser.feed(copy) != -1 || !handler.tag()) return fail("markup is not well-formed");
    return ContentOf(*handler.tag());
}

std::string ArchiveMarkup(const XMPP::ReceivedContent& content) {
    if (std::holds_alternative<std::monostate>(content)) return {};
    gloox::Tag body("body");
    body.setXmlns(kContentXhtml);
    std::visit(ReceivedPartWriter{&body}, content);
    return body.children().empty() ? std::string() : body.xml();
}

std::string ArchiveMarkup(const std::vector<XMPP::ChatContentPart>& parts) {
    const std::unique_ptr<gloox::Tag> html = XMPP::BuildXhtmlContent(parts);
    const gloox::Tag* body = html ? html->findChild("body") : nullptr;
    return body ? body->xml() : std::string();
}
