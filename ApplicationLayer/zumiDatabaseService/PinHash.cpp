/*
 * Turns a PIN into a self-describing text and checks typed PINs against it. HashPin draws a fresh
 * random salt, derives the hash and joins scheme, rounds, salt and hash with '$'. PinMatches
 * parses that text and derives again with the salt and rounds found there, so a text written with
 * another round count still matches after kRounds changes.
 */
#include "ApplicationLayer/zumiDatabaseService/PinHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zdb {
namespace {

const char kScheme[] = "pbkdf2-sha256";
constexpr unsigned kRounds = 100000;
// Bounds the work a stored text can demand of a check, and keeps the round count within the int
// that Derive passes on.
constexpr unsigned kMaxRounds = 10000000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// High half first: the byte 0xa7 becomes "a7".
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// An empty result means the derivation failed; otherwise the hash has kHashBytes bytes.
std::vector<uint8_t> Derive(const std::string& pin, const std::vector<uint8_t>& salt, unsigned rounds) {
    std::vector<uint8_t> hash(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(rounds), EVP_sha256(), static_cast<int>(hash.size()), hash.data()) != 1)
        hash.clear();
    return hash;
}

struct Parsed {
    unsigned rounds = 0;
    std::vector<uint8_t> salt, hash;
};

// With 100000 rounds and a 16-byte salt, a is 14, b is 20 and c is 53, so the hash digits start at
// 54. On false, *out may be partly filled and must not be used.
bool Parse(const std::string& stored, Parsed* out) {
    const std::string prefix = std::string(kScheme) + "$";
    if (stored.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t a = prefix.size(), b = stored.find('$', a), c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos) return false;
    char* end = nullptr;
    const std::string rounds = stored.substr(a, b - a);
    const unsigned long value = std::strtoul(rounds.c_str(), &end, 10);
    // A number too large for strtoul comes back as ULONG_MAX, so the upper limit rejects it too.
    if (rounds.empty() || *end || value == 0 || value > kMaxRounds) return false;
    out->rounds = static_cast<unsigned>(value);
    return FromHex(stored.substr(b + 1, c - b - 1), &out->salt) && !out->salt.empty() &&
           FromHex(stored.substr(c + 1), &out->hash) && out->hash.size() == kHashBytes;
}

}  // namespace

std::string HashPin(const std::string& pin) {
    if (pin.empty()) return {};
    std::vector<uint8_t> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
    const std::vector<uint8_t> hash = Derive(pin, salt, kRounds);
    if (hash.empty()) return {};
    return std::string(kScheme) + "$" + std::to_string(kRounds) + "$" + Hex(salt) + "$" + Hex(hash);
}

bool IsPinHash(const std::string& stored) {
    Parsed parsed;
    return Parse(stored, &parsed);
}

bool PinMatches(const std::string& stored, const std::string& typed) {
    if (stored.empty() || typed.empty()) return false;
    Parsed parsed;
    if (!Parse(stored, &parsed)) {
        // An older client's PIN in the clear: same length and same bytes, in constant time
        // for the bytes.
        return stored.size() == typed.size() && CRYPTO_memcmp(stored.data(), typed.data(), stored.size()) == 0;
    }
    const std::vector<uint8_t> hash = Derive(typed, parsed.salt, parsed.rounds);
    // A failed derivation has size 0 and the parsed hash has 32, so failure counts as a mismatch;
    // the size test also keeps the comparison within both buffers.
    return hash.size() == parsed.hash.size() && CRYPTO_memcmp(hash.data(), parsed.hash.data(), hash.size()) == 0;
}

}  // namespace zdb
