/*
 * Converts a 32-byte key between its binary form and hexadecimal text, and clears the bytes when a
 * key is wiped, moved from or destroyed. FromText and Generate set the valid flag as their last
 * step, and Text and WriteRawText test it before they produce anything. The move operations wipe
 * their source, so a moved-from key reads as invalid.
 */
#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"

#include <cryptopp/osrng.h>
#include <openssl/crypto.h>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void WipeMemory(void* data, size_t size) { OPENSSL_cleanse(data, size); }

DatabaseKey::~DatabaseKey() { Wipe(); }

DatabaseKey::DatabaseKey(DatabaseKey&& other) noexcept : bytes_(other.bytes_), valid_(other.valid_) { other.Wipe(); }

DatabaseKey& DatabaseKey::operator=(DatabaseKey&& other) noexcept {
    // Without this test a self-move would wipe the key it has just assigned.
    if (this != &other) {
        bytes_ = other.bytes_;
        valid_ = other.valid_;
        other.Wipe();
    }
    return *this;
}

DatabaseKey DatabaseKey::FromText(std::string_view text) {
    DatabaseKey key;
    if (text.size() != 2 * kBytes) return key;
    for (size_t i = 0; i < kBytes; ++i) {
        const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            key.Wipe();
            return key;
        }
        // The digits '3' and 'f' give 3 << 4 | 15 = 63, the byte 0x3F.
        key.bytes_[i] = static_cast<uint8_t>(high << 4 | low);
    }
    key.valid_ = true;
    return key;
}

DatabaseKey DatabaseKey::Generate() {
    DatabaseKey key;
    CryptoPP::AutoSeededRandomPool pool;
    pool.GenerateBlock(key.bytes_.data(), key.bytes_.size());
    key.valid_ = true;
    return key;
}

std::string DatabaseKey::Text() const {
    if (!valid_) return {};
    std::string text(2 * kBytes, '0');
    for (size_t i = 0; i < kBytes; ++i) {
        text[2 * i] = kHexDigits[bytes_[i] >> 4];
        text[2 * i + 1] = kHexDigits[bytes_[i] & 15];
    }
    return text;
}

bool DatabaseKey::WriteRawText(char* out) const {
    if (!valid_) return false;
    out[0] = 'x';
    out[1] = '\'';
    for (size_t i = 0; i < kBytes; ++i) {
        out[2 + 2 * i] = kHexDigits[bytes_[i] >> 4];
        out[3 + 2 * i] = kHexDigits[bytes_[i] & 15];
    }
    // Index 66: two characters of prefix and 64 digits come before the closing quote.
    out[kRawTextLength - 1] = '\'';
    return true;
}

void DatabaseKey::Wipe() {
    WipeMemory(bytes_.data(), bytes_.size());
    valid_ = false;
}
