#pragma once
// SHA-512 of a text as upper-case hex: how the web service signs a link's look-up (the query
// id, the service key and the link's key, joined) and a page's ticket.
#include <openssl/evp.h>

#include <string>

namespace zumitest {

inline std::string Sha512Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha512(), nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace zumitest
