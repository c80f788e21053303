#pragma once
// Account ids in a JID node (XEP-0106 escaping). Kept private to the identifiers until
// the shared text helpers provide the same two operations.
#include <cstddef>
#include <string>

namespace zumi::uid_detail {

// Space " & ' / : < > @ and backslash become a backslash and two lower-case hex digits;
// every backslash is escaped, whatever follows it.
std::string EscapeJidNode(const std::string& text);

// Decodes the first length bytes (all of them when length is 0): a backslash and two hex
// digits become that byte; anything else is copied.
std::string UnescapeJidNode(const std::string& text, size_t length);

}  // namespace zumi::uid_detail
