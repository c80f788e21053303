/*
 * Turns text into a gloox tag and back with gloox's own parser and writer, and searches a tag by
 * an extension's filter.
 */
#include "xmpp-rig/XmlText.h"

#include <gloox/parser.h>
#include <gloox/taghandler.h>

namespace xmpprig {

namespace {

class Keep : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override {
        // The parser still owns the tag it hands over, hence the clone. The first element wins.
        if (!root && tag) root.reset(tag->clone());
    }
    std::unique_ptr<gloox::Tag> root;
};

}  // namespace

std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml) {
    Keep keep;
    gloox::Parser parser(&keep);
    // feed takes a non-const reference, so it gets a copy.
    std::string copy = xml;
    if (parser.feed(copy) >= 0) return nullptr;  // >= 0: the position of a parse error
    return std::move(keep.root);
}

std::string Xml(const gloox::StanzaExtension& extension) {
    std::unique_ptr<gloox::Tag> tag(extension.tag());
    return tag ? tag->xml() : std::string();
}

const gloox::Tag* FindByFilter(const gloox::Tag& tag, const std::string& filter) {
    const gloox::ConstTagList found = tag.findTagList(filter);
    return found.empty() ? nullptr : found.front();
}

}  // namespace xmpprig
