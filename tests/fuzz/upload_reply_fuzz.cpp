// The asset service's answer to an upload, as any server (or a party in its path) may send it:
// an id that is a plain token, fit for a URL and a file name, or none; never a throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Windows/Chat/ChatUploadReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    std::string why;
    const std::string id = ChatUploadReplyAssetId(reply, &why);
    if (!why.empty() && !id.empty()) std::abort();
    for (const char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            std::abort();
    // The id stands in the reply as it was sent.
    if (!id.empty() && reply.find(id) == std::string::npos) std::abort();
    return 0;
}
