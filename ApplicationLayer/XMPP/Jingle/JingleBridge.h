#pragma once
// Two plugins in the conference focus's namespace: the bridge session the focus assigned (a
// child of "jingle") and the ICE state reported to the focus (also a child of "jingle").
#include <string>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

class JitsiBridgeSession : public PluginOf<JitsiBridgeSession, kPluginBridgeSession> {
public:
    static std::string BuildFilter();  // "jingle/bridge-session[@xmlns='<focus>']"
    explicit JitsiBridgeSession(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& id() const { return id_; }
    bool restart() const { return restart_; }  // only "true" exactly
    const std::string& region() const { return region_; }

private:
    std::string id_;
    bool restart_ = false;
    std::string region_;
};

class JitsiIceState : public PluginOf<JitsiIceState, kPluginIceState> {
public:
    static std::string BuildFilter();  // "jingle/ice-state[@xmlns='<focus>']"
    explicit JitsiIceState(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& state() const { return state_; }

private:
    std::string state_;
};

}  // namespace XMPP::Jingle
