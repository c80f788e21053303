#pragma once
// The chat vocabulary riding on ordinary messages: read and delivery markers (XEP-0333),
// storage hints (XEP-0334, sent only) and reactions (XEP-0444).
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

// <markable/>, <received/>, <displayed/> or <acknowledged/> in urn:xmpp:chat-markers:0.
class ChatMarker : public Extension<ChatMarker, kExtChatMarker> {
public:
    static constexpr const char* kName = "XMPP::ChatMarker";
    static std::string BuildFilter();

    explicit ChatMarker(const gloox::Tag* tag = nullptr);
    ChatMarker(std::string kind, std::string id);

    gloox::Tag* tag() const override;

    const std::string& kind() const { return kind_; }
    const std::string& id() const { return id_; }

private:
    std::string kind_;
    std::string id_;
};

// <store/>, <no-store/>, <no-copy/> or <no-permanent-store/> in urn:xmpp:hints. Never
// looked for on received stanzas.
class MessageHints : public Extension<MessageHints, kExtMessageHints> {
public:
    static constexpr const char* kName = "XMPP::MessageHints";
    static std::string BuildFilter();

    explicit MessageHints(const gloox::Tag* tag = nullptr);
    explicit MessageHints(std::string hint);

    gloox::Tag* tag() const override;

    const std::string& hint() const { return hint_; }

private:
    std::string hint_;
};

// <reactions id='…'><reaction>…</reaction>…</reactions> in urn:xmpp:reactions:0. The list
// is always sorted byte-wise and free of duplicates; an empty list withdraws every reaction.
class Reactions : public Extension<Reactions, kExtReactions> {
public:
    static constexpr const char* kName = "XMPP::Reactions";
    static std::string BuildFilter();

    explicit Reactions(const gloox::Tag* tag = nullptr);
    Reactions(std::string id, std::vector<std::string> reactions);

    gloox::Tag* tag() const override;

    const std::string& id() const { return id_; }
    const std::vector<std::string>& reactions() const { return reactions_; }

private:
    void Normalise();

    std::string id_;
    std::vector<std::string> reactions_;
};

}  // namespace XMPP
