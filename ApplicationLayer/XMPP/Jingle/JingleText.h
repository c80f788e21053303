#pragma once
// Small readers and writers the Jingle plugins share.
#include <gloox/tag.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace XMPP::Jingle {

// The index of `value` in `names` (an array of N texts), or N when it is not listed.
template <size_t N>
int IndexOf(const std::string (&names)[N], const std::string& value) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == value) return static_cast<int>(i);
    return static_cast<int>(N);
}

// A new element, its namespace (when not empty) as the first attribute.
std::unique_ptr<gloox::Tag> NewElement(const std::string& name, const std::string& ns = {});

// Reads `attribute` with ReadLenientInt32 into `field`; a missing or unreadable one leaves it.
void ReadInt(const gloox::Tag& element, const std::string& attribute, int32_t& field);

// The "parameter" children (name, value) of `element` into `out`; the first value of a name
// wins and an empty name is a name.
void ReadParameters(const gloox::Tag& element, std::map<std::string, std::string>& out);
// One "parameter" child per entry, by name; empty names and values are left out.
void WriteParameters(gloox::Tag& element, const std::map<std::string, std::string>& parameters);

}  // namespace XMPP::Jingle
