// Links as any page or second launch may hand them over: parsed as "zumi:" links, and their
// pieces carried through a restart's argument list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/webapi/ZumiWebLinks.h"

// The registration's table, which nothing here reads.
ZumiLifecycleHooks& ZumiHooks() {
    static ZumiLifecycleHooks hooks;
    return hooks;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const webapi::UriRecord record = webapi::parse_uri(text, "zumi");
    // The link is kept whole through a restart that keeps it, and gone from one that does not.
    const std::vector<std::string> args = {"-uri", text, "-tcp_api"};
    const std::vector<std::string> kept = webapi::BuildRestartCommandLine(args, true);
    const std::vector<std::string> dropped = webapi::BuildRestartCommandLine(args, false);
    if (kept.size() < 2 || kept[1] != text) std::abort();
    if (dropped != std::vector<std::string>{"-tcp_api"}) std::abort();
    (void)record;
    return 0;
}
