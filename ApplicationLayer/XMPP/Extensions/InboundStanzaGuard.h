#pragma once
// Bounds what a received stanza can cost before gloox parses it. gloox's parser has no depth
// limit and its handleTag serialises every stanza (Tag::xml(), quadratic in the nesting depth)
// for its debug log, so a 4000-deep message from any contact would stall the receive thread.
//
// The guard reads the plain inbound stream byte by byte, holds each stanza until it is complete
// and hands it on unchanged when it stays within the limits. A deeper or larger stanza is
// reduced to its empty top element (its start tag, then the matching end tag): the stream
// stays in step, an IQ get or set still gets gloox's error answer, and one log line says why.
// Stream-level bytes (headers, whitespace pings, the closing tag) pass at once; a new
// <stream:stream> (after STARTTLS or SASL) starts over. Only a stream element at stream level
// is one: inside a stanza, an element named "stream" is content like any other, except one
// named "stream:stream", which gloox's parser cannot take there and which is left out.
#include <cstddef>
#include <string>
#include <string_view>

namespace XMPP {

class InboundStanzaGuard {
public:
    struct Limits {
        size_t maxDepth = 64;           // elements, the stanza itself being 1
        size_t maxBytes = 256 * 1024;   // one stanza
    };

    InboundStanzaGuard() = default;
    explicit InboundStanzaGuard(Limits limits) : limits_(limits) {}

    // The next bytes of the stream in, the bytes for the XML parser out.
    std::string Filter(std::string_view bytes);
    // Forgets any partial stanza: a new stream begins.
    void Reset();
    size_t ReducedStanzas() const { return reduced_; }

private:
    enum class State {
        Text,
        Open,           // after '<'
        StartName,      // in a start tag's name
        StartAttrs,     // in a start tag after its name
        StartSlash,     // '/' in a start tag
        AttrValue,      // in a quoted attribute value
        CloseTag,       // in an end tag
        Markup,         // "<?" or "<!": up to its terminator
    };

    void OnByte(char c, std::string& out);
    void StartTagDone(bool selfClosing, std::string& out);
    void EndTagDone(std::string& out);
    void Keep(char c);
    void StanzaDone(std::string& out);

    Limits limits_;
    State state_ = State::Text;
    size_t depth_ = 0;          // 0 outside the stream, 1 at stream level, 2+ in a stanza
    char quote_ = 0;
    std::string name_;          // of the start tag being read
    std::string markupEnd_;     // terminator of the "<?" / "<!" markup being skipped
    std::string markupTail_;    // its last bytes read
    std::string stanza_;        // bytes of the stanza so far (its start tag only once over a limit)
    std::string stanzaName_;
    size_t startTagEnd_ = 0;    // length of the stanza's start tag in stanza_
    bool overLimit_ = false;
    std::string why_;
    size_t dropDepth_ = 0;      // the depth of the element being left out; 0: none
    size_t dropFrom_ = 0;       // where it starts in stanza_
    size_t reduced_ = 0;
};

}  // namespace XMPP
