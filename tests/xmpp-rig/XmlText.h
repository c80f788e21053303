#pragma once
// XML text <-> gloox::Tag for tests and golden tables.
//
//   auto tag = xmpprig::ParseXml("<call-request xmlns='zumi:call-request:2'>…</call-request>");
//   XMPP::CallRequest parsed(tag.get());
//   EXPECT_EQ(xmpprig::Xml(parsed), "<call-request xmlns='zumi:call-request:2'>…");
//
// gloox writes attributes in single quotes, in the order they were added, and escapes
// &, <, >, ' and ".
#include <gloox/stanzaextension.h>
#include <gloox/tag.h>

#include <memory>
#include <string>

namespace xmpprig {

// One element (with its children) parsed by gloox's own parser; null when the text is not
// one well-formed element.
std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml);

// What gloox writes for the extension's element.
std::string Xml(const gloox::StanzaExtension& extension);

// The first element below `tag` (itself included) that matches `filter` (an extension's
// filter string), as gloox's factory would find it; null when none does.
const gloox::Tag* FindByFilter(const gloox::Tag& tag, const std::string& filter);

// Parses `xml` as a whole stanza and lets a prototype of T parse what its filter matches:
// null when the filter matches nothing or the extension refuses the element. Parse -> build
// -> parse tests go through this so they see what the client would attach.
template <class T>
std::unique_ptr<T> ParseExtension(const std::string& stanzaXml) {
    auto stanza = ParseXml(stanzaXml);
    if (!stanza) return nullptr;
    const gloox::Tag* element = FindByFilter(*stanza, T::StaticFilter());
    if (!element) return nullptr;
    T prototype;
    return std::unique_ptr<T>(static_cast<T*>(prototype.newInstance(element)));
}

}  // namespace xmpprig
