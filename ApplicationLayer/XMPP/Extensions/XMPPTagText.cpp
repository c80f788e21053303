/*
 * Reads namespaces, child text and whole elements through gloox tags, and prepares text for
 * writing. The sanitizers walk the input one UTF-8 sequence at a time, copying what the sequence
 * check accepts and substituting the rest; the outgoing variant adds a log line. Parsing catches
 * the first element in a local handler and gives the caller a copy of it.
 */
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

std::string ChildText(const gloox::Tag& tag, const std::string& name) {
    const gloox::Tag* child = tag.findChild(name);
    return child ? child->cdata() : std::string();
}

void AddAttributeIfNotEmpty(gloox::Tag& tag, const std::string& name, const std::string& value) {
    if (!value.empty()) tag.addAttribute(name, value);
}

std::string OwnOrInheritedNamespace(const gloox::Tag& tag) {
    if (!tag.prefix().empty()) return tag.xmlns();  // gloox walks the ancestors for the prefix
    // An unprefixed element is in the nearest default namespace declared on it or above it.
    for (const gloox::Tag* t = &tag; t; t = t->parent()) {
        // The attribute is tested first because it states the default namespace even on a prefixed
        // ancestor, whose xmlns() speaks for its prefix instead.
        if (t->hasAttribute("xmlns")) return t->findAttribute("xmlns");
        if (t->prefix().empty() && !t->xmlns().empty()) return t->xmlns();
    }
    return {};
}

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at text[i] that XML allows, or 0.
size_t AllowedSequence(std::string_view text, size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return (b0 >= 0x20 || b0 == 0x09 || b0 == 0x0A || b0 == 0x0D) ? 1 : 0;
    size_t len;
    uint32_t cp;
    // C0 and C1 could only start overlong two-byte forms, and bytes above F4 lie beyond U+10FFFF,
    // so neither counts as a lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, which is overlong in three bytes; ED A0 80 decodes to U+D800, a
    // surrogate.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return len;
}

}  // namespace

std::string SanitizeXmlText(std::string_view text, size_t* replaced) {
    std::string out;
    out.reserve(text.size());
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t len = AllowedSequence(text, i);
        if (len == 0) {
            out += kReplacement;
            ++count;
            // Only one byte is passed over, so a valid character right after a broken lead byte
            // survives. A cut-off E2 82 at the end counts as two replacements.
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    if (replaced) *replaced = count;
    return out;
}

std::string SanitizeOutgoingText(std::string_view text, const char* what) {
    size_t replaced = 0;
    std::string out = SanitizeXmlText(text, &replaced);
    if (replaced)
        zumiLog((ZumiFormat("XMPP: replaced %1% XML-illegal characters in outgoing %2%") % replaced % what).str(), 1);
    return out;
}

std::unique_ptr<gloox::Tag> ParseOneElement(const std::string& xml) {
    struct First : gloox::TagHandler {
        void handleTag(gloox::Tag* tag) override {
            if (tag && !root)
                root.reset(tag->clone());
            else if (tag)
                extra = true;
        }
        std::unique_ptr<gloox::Tag> root;
        bool extra = false;
    } first;
    gloox::Parser parser(&first);
    std::string copy = xml;
    // feed() returns -1 on success and the position of the error otherwise. Text that ends inside
    // an element may raise no error, but then no tag was handed over and root is still null.
    if (parser.feed(copy) >= 0 || first.extra) return nullptr;
    return std::move(first.root);
}

}  // namespace XMPP
