#pragma once
// Watches the bytes of an XML stream before the XML parser sees them. gloox's parser has no
// depth limit, Tag::xml() recurses and its "//" filters grow with the nesting depth, so a
// stanza nested too deep or grown too large must never reach it.
//
// The stream's container ("stream:stream", or BOSH's "body") sits at depth 1 and its children
// are the stanzas. A new "stream:stream" start tag (a stream restart after TLS or SASL)
// becomes the container again.
#include <cstddef>
#include <cstdint>
#include <string>

namespace XMPP {

class StreamBounds {
public:
    static constexpr int kMaxDepth = 64;                   // elements, the container included
    static constexpr size_t kMaxStanzaBytes = 256 * 1024;  // one child of the container
    static constexpr size_t kMaxMarkupBytes = 64 * 1024;   // one tag, comment or declaration outside stanzas

    // Scans the next bytes; false once a limit was passed (and from then on).
    bool Feed(const char* data, size_t size);
    bool Feed(const std::string& data) { return Feed(data.data(), data.size()); }
    bool Exceeded() const { return exceeded_; }
    // Why the limit was passed, for the log.
    const std::string& Reason() const { return reason_; }
    void Reset() { *this = StreamBounds(); }

private:
    enum class State : uint8_t {
        Text,
        TagOpen,    // after '<'
        StartName,  // name of a start tag
        StartAttrs,
        Quoted,     // an attribute value
        EndTag,
        Special,    // "<?...?>", "<!--...-->", "<![CDATA[...]]>", "<!...>"
    };

    void Fail(const std::string& why);
    void OpenElement();
    void CloseElement();
    void Count();

    State state_ = State::Text;
    char quote_ = 0;
    bool slashBeforeClose_ = false;
    std::string name_;        // start tag name, first bytes only
    std::string special_;     // the opening of a special section, until its kind is known
    std::string terminator_;  // what ends the special section
    size_t matched_ = 0;      // bytes of terminator_ matched so far
    int depth_ = 0;
    size_t stanzaBytes_ = 0;  // bytes since the current stanza began
    size_t markupBytes_ = 0;  // bytes of the current markup outside any stanza
    bool exceeded_ = false;
    std::string reason_;
};

}  // namespace XMPP
