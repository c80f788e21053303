#include "ApplicationLayer/XMPP/Extensions/InboundStanzaGuard.h"

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

constexpr size_t kMaxName = 1024;  // longer element names are cut: only ours to compare

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::string_view kStreamsNamespace = "http://etherx.jabber.org/streams";

// Whether the start tag `tag` ("<name attributes>") opens a stream: its element is "stream" in
// the streams namespace, bound by the tag itself as a stream's root binds it (xmlns:p='…' for
// "p:stream", xmlns='…' for a bare "stream"). Any other element of that name is content.
bool OpensStream(const std::string& name, std::string_view tag) {
    const size_t colon = name.find(':');
    if (std::string_view(name).substr(colon == std::string::npos ? 0 : colon + 1) != "stream") return false;
    const std::string declaration =
        colon == std::string::npos ? std::string("xmlns") : "xmlns:" + name.substr(0, colon);
    size_t pos = tag.find_first_of(" \t\n\r/>");
    while (pos != std::string_view::npos && pos < tag.size()) {
        while (pos < tag.size() && IsSpace(tag[pos])) ++pos;
        const size_t eq = tag.find('=', pos);
        if (eq == std::string_view::npos) return false;
        size_t nameEnd = eq;
        while (nameEnd > pos && IsSpace(tag[nameEnd - 1])) --nameEnd;
        size_t open = eq + 1;
        while (open < tag.size() && IsSpace(tag[open])) ++open;
        if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) return false;
        const size_t close = tag.find(tag[open], open + 1);
        if (close == std::string_view::npos) return false;
        if (tag.substr(pos, nameEnd - pos) == declaration)
            return tag.substr(open + 1, close - open - 1) == kStreamsNamespace;
        pos = close + 1;
    }
    return false;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return !tail.empty() && text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void InboundStanzaGuard::Reset() {
    state_ = State::Text;
    depth_ = 0;
    name_.clear();
    markupEnd_.clear();
    markupTail_.clear();
    stanza_.clear();
    stanzaName_.clear();
    startTagEnd_ = 0;
    overLimit_ = false;
    why_.clear();
    dropDepth_ = 0;
}

std::string InboundStanzaGuard::Filter(std::string_view bytes) {
    std::string out;
    for (char c : bytes) OnByte(c, out);
    return out;
}

void InboundStanzaGuard::Keep(char c) {
    if (overLimit_) return;  // the start tag is all that is kept of it
    stanza_ += c;
    if (stanza_.size() > limits_.maxBytes) {
        overLimit_ = true;
        why_ = "larger than " + std::to_string(limits_.maxBytes) + " bytes";
        stanza_.resize(startTagEnd_);  // 0 while the start tag itself is that large
    }
}

void InboundStanzaGuard::OnByte(char c, std::string& out) {
    // Stream-level character data passes at once; everything in a tag or a stanza is held.
    if (state_ == State::Text && depth_ < 2 && c != '<') {
        out += c;
        return;
    }
    Keep(c);
    switch (state_) {
        case State::Text:
            if (c == '<') state_ = State::Open;
            break;
        case State::Open:
            if (c == '/') {
                state_ = State::CloseTag;
            } else if (c == '?' || c == '!') {
                state_ = State::Markup;
                markupEnd_ = c == '?' ? "?>" : "";  // "<!": decided by what follows
                markupTail_.clear();
            } else {
                state_ = State::StartName;
                name_.assign(1, c);
            }
            break;
        case State::StartName:
            if (IsSpace(c)) {
                state_ = State::StartAttrs;
            } else if (c == '/') {
                state_ = State::StartSlash;
            } else if (c == '>') {
                StartTagDone(false, out);
            } else if (name_.size() < kMaxName) {
                name_ += c;
            }
            break;
        case State::StartSlash:
            if (c == '>') {
                StartTagDone(true, out);
                break;
            }
            state_ = State::StartAttrs;
            [[fallthrough]];
        case State::StartAttrs:
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = State::AttrValue;
            } else if (c == '/') {
                state_ = State::StartSlash;
            } else if (c == '>') {
                StartTagDone(false, out);
            }
            break;
        case State::AttrValue:
            if (c == quote_) state_ = State::StartAttrs;
            break;
        case State::CloseTag:
            if (c == '>') EndTagDone(out);
            break;
        case State::Markup:
            markupTail_ += c;
            if (markupEnd_.empty()) {  // "<!--" comment, "<![CDATA[" section or another declaration
                static const std::string comment = "--", cdata = "[CDATA[";
                if (markupTail_ == comment) {
                    markupEnd_ = "-->";
                    markupTail_.clear();
                } else if (markupTail_ == cdata) {
                    markupEnd_ = "]]>";
                    markupTail_.clear();
                } else if (comment.compare(0, markupTail_.size(), markupTail_) != 0 &&
                           cdata.compare(0, markupTail_.size(), markupTail_) != 0) {
                    markupEnd_ = ">";
                }
            }
            if (EndsWith(markupTail_, markupEnd_)) {
                state_ = State::Text;
                markupTail_.clear();
                if (depth_ < 2) {
                    out += stanza_;
                    stanza_.clear();
                }
            } else if (markupTail_.size() > 16) {
                markupTail_.erase(0, markupTail_.size() - 8);  // only the tail matters
            }
            break;
    }
}

void InboundStanzaGuard::StartTagDone(bool selfClosing, std::string& out) {
    state_ = State::Text;
    // A (new) stream opens only at stream level: an element of that name inside a stanza is
    // the stanza's content, whatever its prefix or namespace (RFC 6120 §8.4).
    if (depth_ < 2 && OpensStream(name_, stanza_)) {  // at stream level, stanza_ holds just this tag
        out += stanza_;
        stanza_.clear();
        depth_ = selfClosing ? 0 : 1;
        overLimit_ = false;
        startTagEnd_ = 0;
        return;
    }
    if (depth_ < 2) {  // a stanza begins
        if (depth_ == 0) depth_ = 1;  // tolerate a stanza outside a stream header (tests)
        stanzaName_ = name_;
        startTagEnd_ = overLimit_ ? 0 : stanza_.size();
        if (selfClosing) {
            StanzaDone(out);
        } else {
            depth_ = 2;
        }
        return;
    }
    // An element inside the stanza: level 1 is the stanza, so this one is at depth_.
    if (!overLimit_ && depth_ > limits_.maxDepth) {
        overLimit_ = true;
        why_ = "nested deeper than " + std::to_string(limits_.maxDepth) + " elements";
        stanza_.resize(startTagEnd_);
    }
    // gloox's parser takes an element named "stream:stream" for a new stream wherever it is,
    // whatever its namespace, and then fails on the rest of the stanza. Inside a stanza it is
    // content nobody here understands, which is ignored (RFC 6120 §8.4): it is left out.
    if (dropDepth_ == 0 && !overLimit_ && name_ == "stream:stream") {
        zumiLog("XMPP::InboundStanzaGuard: a received " + stanzaName_ + " held a stream:stream element: left out", 1);
        dropFrom_ = stanza_.rfind('<');  // this tag's: no '<' stands in an attribute value
        if (selfClosing)
            stanza_.resize(dropFrom_);
        else
            dropDepth_ = depth_;
    }
    if (!selfClosing) ++depth_;
}

void InboundStanzaGuard::EndTagDone(std::string& out) {
    state_ = State::Text;
    if (depth_ <= 1) {  // the stream ends
        out += stanza_;
        stanza_.clear();
        depth_ = 0;
        return;
    }
    if (--depth_ == dropDepth_) {  // the end of the element being left out
        if (!overLimit_) stanza_.resize(dropFrom_);
        dropDepth_ = 0;
    }
    if (depth_ == 1) StanzaDone(out);
}

void InboundStanzaGuard::StanzaDone(std::string& out) {
    if (!overLimit_) {
        out += stanza_;
    } else {
        ++reduced_;
        zumiLog((ZumiFormat("XMPP::InboundStanzaGuard: a received %1% %2%: reduced to its top element") %
                 stanzaName_ % why_)
                    .str(),
                1);
        if (startTagEnd_ > 0) {
            out.append(stanza_, 0, startTagEnd_);
            out += "</" + stanzaName_ + ">";
        } else {
            out += "<" + stanzaName_ + "/>";
        }
    }
    stanza_.clear();
    stanzaName_.clear();
    startTagEnd_ = 0;
    overLimit_ = false;
    why_.clear();
}

}  // namespace XMPP
