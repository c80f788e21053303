#pragma once
// The <set/> of XEP-0059 (Result Set Management), with which the message archive pages
// through its results. A value embedded in other extensions, not an extension itself.
// A field counts only while its flag is set.
#include <cstdint>
#include <string>

namespace gloox {
class Tag;
}

namespace XMPP {

class ResultSet {
public:
    enum Flag : uint32_t {
        kAfter = 0x01,
        kBefore = 0x02,
        kMax = 0x04,
        kIndex = 0x08,
        kCount = 0x10,
        kFirst = 0x20,
        kLast = 0x40,
        kChanged = 0x80,
    };

    ResultSet() = default;
    // Reads a "set" element in the RSM namespace; anything else leaves the set empty.
    explicit ResultSet(const gloox::Tag* tag);
    // A request for at most `max` items before (or after) `id`; an empty id with before asks
    // for the newest page.
    ResultSet(int32_t max, const std::string& id, bool before);
    virtual ~ResultSet() = default;
    ResultSet(const ResultSet&) = default;
    ResultSet& operator=(const ResultSet&) = default;

    // A new element; the caller owns it. "changed" is never written.
    gloox::Tag* tag() const;

    bool has(Flag flag) const { return (flags_ & flag) != 0; }
    uint32_t flags() const { return flags_; }
    const std::string& after() const { return after_; }
    const std::string& before() const { return before_; }
    int32_t max() const { return max_; }
    int32_t index() const { return index_; }
    int32_t count() const { return count_; }
    const std::string& last() const { return last_; }
    const std::string& first() const { return first_; }
    const std::string& changed() const { return changed_; }
    int32_t firstIndex() const { return firstIndex_; }

private:
    std::string after_;
    std::string before_;
    int32_t max_ = 0;
    int32_t index_ = 0;
    int32_t count_ = 0;
    std::string last_;
    std::string first_;
    std::string changed_;
    int32_t firstIndex_ = 0;
    uint32_t flags_ = 0;
};

}  // namespace XMPP
