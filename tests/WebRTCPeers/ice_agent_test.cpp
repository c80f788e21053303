// The ICE agent of every connection the layer makes asks the local network for no port
// mapping: libnice's UPnP, which sends SSDP searches to 239.255.255.250:1900 from every agent
// that gathers, is off by the time the agent gathers. Read from each agent as it reports its
// gathering done (a hook on libnice's own signal, so no connection is left out).
#include <glib-object.h>

#include <map>
#include <mutex>
#include <string>

#include "PeerHarness.h"

namespace peertest {
namespace {

struct IceAgentsGathered {
    std::mutex lock;
    std::map<const void*, bool> upnp;  // agent (as a key only) -> its "upnp" when it gathered
};

gboolean IceAgentGathered(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
    if (count < 1 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
    GObject* agent = G_OBJECT(g_value_get_object(&params[0]));
    gboolean upnp = TRUE;
    g_object_get(agent, "upnp", &upnp, nullptr);
    auto* seen = static_cast<IceAgentsGathered*>(data);
    std::lock_guard g(seen->lock);
    seen->upnp[agent] = upnp != FALSE;
    return TRUE;  // stays installed
}

TEST_F(PeerFixture, EveryIceAgentGathersWithUpnpOff) {
    // Both connections exist: webrtcbin has made their agents, so libnice's type is known.
    const GType type = g_type_from_name("NiceAgent");
    ASSERT_NE(type, G_TYPE_INVALID) << "webrtcbin's ICE agent is libnice's";
    const guint signal = g_signal_lookup("candidate-gathering-done", type);
    ASSERT_NE(signal, 0u);
    // Static: a hook still running on libnice's thread when it is removed finds it there.
    static IceAgentsGathered seen;
    {
        std::lock_guard g(seen.lock);
        seen.upnp.clear();
    }
    const gulong hook = g_signal_add_emission_hook(signal, 0, IceAgentGathered, &seen, nullptr);
    ASSERT_TRUE(a->pc->CreateDataChannelOrError("reliable", nullptr).ok());
    const bool negotiated = Negotiate(*a, *b);
    const bool both = w.WaitFor([&] {
        std::lock_guard g(seen.lock);
        return seen.upnp.size() >= 2;
    });
    g_signal_remove_emission_hook(signal, hook);
    ASSERT_TRUE(negotiated);
    std::lock_guard g(seen.lock);
    ASSERT_TRUE(both) << seen.upnp.size() << " of the 2 agents gathered";
    for (const auto& [agent, upnp] : seen.upnp) EXPECT_FALSE(upnp) << "an agent gathered with UPnP on";
}

}  // namespace
}  // namespace peertest
