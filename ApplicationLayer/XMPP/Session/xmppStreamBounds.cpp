/*
 * Scans an XML stream byte by byte with a small state machine that knows just enough syntax to
 * follow element depth. Feed moves the state, the element helpers adjust the depth at the closing
 * '>' of a tag, and Count then charges the byte to the current stanza or to the markup outside the
 * stream. The state is kept between calls, so a tag may be split across any number of reads. The
 * first limit passed stops the scan for good until Reset.
 */
#include "ApplicationLayer/XMPP/Session/xmppStreamBounds.h"

namespace XMPP {
namespace {

// Must exceed the 13 characters of "stream:stream", so that a longer name cut off here can never
// equal it.
constexpr size_t kNameBytes = 32;
const std::string kStreamName = "stream:stream";
const std::string kComment = "<!--";
const std::string kCData = "<![CDATA[";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsPrefixOf(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }

}  // namespace

void StreamBounds::Fail(const std::string& why) {
    if (exceeded_) return;
    exceeded_ = true;
    reason_ = why;
}

void StreamBounds::OpenElement() {
    if (name_ == kStreamName) {
        depth_ = 1;  // a stream (re)start: the new container
    } else if (++depth_ > kMaxDepth) {
        Fail("nesting deeper than " + std::to_string(kMaxDepth));
    }
    markupBytes_ = 0;
}

void StreamBounds::CloseElement() {
    // A stray end tag must not push the depth below 0.
    if (depth_ > 0) --depth_;
}

// At depth 1 a byte inside markup already belongs to a stanza, as its tag may be opening one. For
// "<a/>" there, the first three bytes count 1, 2, 3. The '>' brings back depth 1 and Text, which
// resets the count to 0.
void StreamBounds::Count() {
    if (depth_ >= 2 || (depth_ == 1 && state_ != State::Text)) {
        if (++stanzaBytes_ > kMaxStanzaBytes) Fail("stanza larger than " + std::to_string(kMaxStanzaBytes) + " bytes");
        return;
    }
    stanzaBytes_ = 0;
    if (depth_ == 0) {
        if (++markupBytes_ > kMaxMarkupBytes) Fail("more than " + std::to_string(kMaxMarkupBytes) + " bytes outside the stream");
    } else {
        markupBytes_ = 0;
    }
}

bool StreamBounds::Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size && !exceeded_; ++i) {
        const char c = data[i];
        switch (state_) {
            case State::Text:
                if (c == '<') state_ = State::TagOpen;
                break;
            case State::TagOpen:
                name_.clear();
                slashBeforeClose_ = false;
                if (c == '/') {
                    state_ = State::EndTag;
                } else if (c == '?') {
                    state_ = State::Special;
                    terminator_ = "?>";
                    matched_ = 0;
                } else if (c == '!') {
                    state_ = State::Special;
                    special_ = "<!";
                    terminator_.clear();
                    matched_ = 0;
                } else {
                    state_ = State::StartName;
                    name_ += c;
                }
                break;
            case State::StartName:
                if (c == '>') {
                    OpenElement();
                    state_ = State::Text;
                } else if (c == '/') {
                    slashBeforeClose_ = true;
                    state_ = State::StartAttrs;
                } else if (IsSpace(c)) {
                    state_ = State::StartAttrs;
                } else if (name_.size() < kNameBytes) {
                    name_ += c;
                }
                break;
            case State::StartAttrs:
                if (c == '>') {
                    OpenElement();
                    // A self-closing element is opened first, so it has to pass the depth limit
                    // too.
                    if (slashBeforeClose_) CloseElement();
                    state_ = State::Text;
                } else if (c == '"' || c == '\'') {
                    quote_ = c;
                    // A '>' or '/' inside a quoted value means nothing. Only a slash directly
                    // before the closing '>' makes the tag self-closing.
                    slashBeforeClose_ = false;
                    state_ = State::Quoted;
                } else {
                    slashBeforeClose_ = (c == '/');
                }
                break;
            case State::Quoted:
                if (c == quote_) state_ = State::StartAttrs;
                break;
            case State::EndTag:
                if (c == '>') {
                    CloseElement();
                    state_ = State::Text;
                }
                break;
            case State::Special:
                // An empty terminator means the kind of "<!" section is still open. "<!-" may yet
                // become a comment, while "<!D" fits neither opening.
                if (terminator_.empty()) {
                    special_ += c;
                    if (special_ == kComment) {
                        terminator_ = "-->";
                    } else if (special_ == kCData) {
                        terminator_ = "]]>";
                    } else if (!IsPrefixOf(special_, kComment) && !IsPrefixOf(special_, kCData)) {
                        // A declaration such as DOCTYPE: ends at the first '>' (the parser refuses it).
                        terminator_ = ">";
                        if (c == '>') state_ = State::Text;
                    }
                    break;
                }
                if (c == terminator_[matched_]) {
                    if (++matched_ == terminator_.size()) state_ = State::Text;
                } else if (matched_ == 2 && terminator_.size() == 3 && c == terminator_[0] && terminator_[1] == c) {
                    // "--->" or "]]]>": the last two still open the terminator.
                } else {
                    matched_ = (c == terminator_[0]) ? 1 : 0;
                }
                break;
        }
        // Counted after the switch, so the byte is charged by the depth and state it leads to.
        Count();
    }
    return !exceeded_;
}

}  // namespace XMPP
