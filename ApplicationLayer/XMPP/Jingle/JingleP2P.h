#pragma once
// Two plugins of peer calls: the caller's peer-to-peer session id and flags in its
// session-initiate (bit 0: settle a collision of initiates by insignia ids), and the largest
// frame height a receiver wants for one of the sender's video sources (in a content).
#include <cstdint>
#include <string>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

class ZumiP2PSessionIq : public PluginOf<ZumiP2PSessionIq, kPluginP2PSession> {
public:
    static std::string BuildFilter();  // "jingle/p2p-session[@xmlns='zumi:p2p:session']"
    explicit ZumiP2PSessionIq(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    ZumiP2PSessionIq(std::string id, int32_t flags);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& id() const { return id_; }
    int32_t flags() const { return flags_; }

private:
    std::string id_;
    int32_t flags_ = 0;
};

class JitsiVideoSourceHeight : public PluginOf<JitsiVideoSourceHeight, kPluginSourceHeight> {
public:
    static std::string BuildFilter();  // "content/source-frame-height"
    explicit JitsiVideoSourceHeight(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    JitsiVideoSourceHeight(std::string sourceName, int32_t maxHeight);

    // Without a namespace of its own: on the wire it is in the Jingle namespace.
    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& sourceName() const { return sourceName_; }
    int32_t maxHeight() const { return maxHeight_; }

private:
    std::string sourceName_;
    int32_t maxHeight_ = 0;
};

}  // namespace XMPP::Jingle
