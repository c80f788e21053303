#pragma once
// Reading received elements and preparing outgoing text, the same way in every extension.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace gloox {
class Tag;
}

namespace XMPP {

// The character data of the first child named `name` (all its text nodes joined); empty
// when there is no such child.
std::string ChildText(const gloox::Tag& tag, const std::string& name);

// Adds the attribute only when the value is not empty (the rule for our text attributes).
void AddAttributeIfNotEmpty(gloox::Tag& tag, const std::string& name, const std::string& value);

// The element's namespace, declared on it or inherited from an ancestor. gloox's
// Tag::xmlns() resolves a prefix but gives "" for an inherited default namespace.
std::string OwnOrInheritedNamespace(const gloox::Tag& tag);

// Text that gloox can write: gloox silently drops character data or an attribute that holds
// a control character (other than tab, line feed, carriage return) or bytes that are not
// UTF-8. Each such character or byte becomes U+FFFD, as do U+FFFE, U+FFFF and UTF-16
// surrogates. `replaced` (when given) receives how many were replaced.
std::string SanitizeXmlText(std::string_view text, size_t* replaced = nullptr);

// One element out of its XML text; null unless the text is exactly one well-formed element.
std::unique_ptr<gloox::Tag> ParseOneElement(const std::string& xml);

// SanitizeXmlText with one log line (naming `what`, never the text) when anything changed.
std::string SanitizeOutgoingText(std::string_view text, const char* what);

}  // namespace XMPP
