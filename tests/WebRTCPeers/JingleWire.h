#pragma once
// What the Jingle conversion tests share: contents sent as a real Jingle element (tag() and
// back through the plugin factory, as the other side reads it), and XML fixtures read the same
// way.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"
#include "xmpp-rig/XmlText.h"

namespace jinglewire {

using XMPP::Jingle::Session;

inline const XMPP::Jingle::PluginFactory& Factory() {
    static const auto* factory = [] {
        auto* f = new XMPP::Jingle::PluginFactory();
        XMPP::Jingle::RegisterJinglePlugins(*f);
        return f;
    }();
    return *factory;
}

// The element as the receiver's session manager hands it over.
inline std::unique_ptr<Session::Jingle> Received(const gloox::Tag& element) {
    return std::make_unique<Session::Jingle>(&element, &Factory());
}

// `plugins` sent in an action and read back on the other side.
inline std::unique_ptr<Session::Jingle> OverTheWire(XMPP::Jingle::Action action, XMPP::Jingle::PluginList plugins,
                                                    std::unique_ptr<gloox::Tag>* xml = nullptr) {
    Session::Jingle sent(action, gloox::JID("focus@zumi.test/a"), gloox::JID("me@zumi.test/b"), std::move(plugins),
                         "sid-1");
    std::unique_ptr<gloox::Tag> tag(sent.tag());
    EXPECT_TRUE(tag);
    if (!tag) return nullptr;
    auto received = Received(*tag);
    if (xml) *xml = std::move(tag);
    return received;
}

// A "<jingle .../>" fixture read as received.
inline std::unique_ptr<Session::Jingle> FromXml(const std::string& xml,
                                                std::unique_ptr<gloox::Tag>* element = nullptr) {
    auto tag = xmpprig::ParseXml(xml);
    EXPECT_TRUE(tag) << xml;
    if (!tag) return nullptr;
    auto received = Received(*tag);
    if (element) *element = std::move(tag);
    return received;
}

}  // namespace jinglewire
