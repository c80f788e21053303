/*
 * Turns Base64 text into bytes and opens AES-256-GCM messages with one key shared by the whole
 * process. The key is loaded or set first; decryption then reads it on each call, without a lock.
 * An absent or malformed key is stored as empty, which makes every later decryption return false.
 */
#include "ApplicationLayer/TCPAPI/ZumiApiEnvelope.h"

#include <memory>

#include <openssl/evp.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {

std::vector<uint8_t>& EnvelopeKey() {
    static std::vector<uint8_t> key;
    return key;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

// EVP_DecodeBlock counts padding as decoded zero bytes, so they are trimmed afterwards: "QUI="
// gives 3 bytes, less one "=", leaving 2.
std::optional<std::vector<uint8_t>> ZumiApiBase64Decode(const std::string& text) {
    if (text.empty()) return std::vector<uint8_t>();
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// GCM fixes the order: IV length before IV, additional data before ciphertext, tag before the
// final call. `plaintext` is filled only after the tag has matched.
bool DecryptApiPayload(const std::vector<uint8_t>& input, const std::vector<uint8_t>& additionalData,
                       std::vector<uint8_t>& plaintext) {
    constexpr size_t kIv = 12, kTag = 16;
    plaintext.clear();
    const std::vector<uint8_t>& key = EnvelopeKey();
    // The size check also keeps the subtraction below from wrapping. 40 bytes of input leave 12 of
    // ciphertext, with the tag at offset 24.
    if (key.size() != 32 || input.size() < kIv + kTag) return false;
    const size_t cipherLength = input.size() - kIv - kTag;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int length = 0;
    std::vector<uint8_t> out(cipherLength + 16);
    size_t produced = 0;
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kIv, nullptr) == 1 &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), input.data()) == 1;
    // A null output buffer marks these bytes as authenticated only, not decrypted.
    if (ok && !additionalData.empty())
        ok = EVP_DecryptUpdate(context.get(), nullptr, &length, additionalData.data(),
                               static_cast<int>(additionalData.size())) == 1;
    // Empty ciphertext skips this step; with a matching tag the result is true and an empty
    // plaintext.
    if (ok && cipherLength > 0) {
        ok = EVP_DecryptUpdate(context.get(), out.data(), &length, input.data() + kIv, static_cast<int>(cipherLength)) == 1;
        produced = ok ? static_cast<size_t>(length) : 0;
    }
    if (ok)
        ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTag,
                                 const_cast<uint8_t*>(input.data() + kIv + cipherLength)) == 1;
    if (ok) {
        // The tag is compared here; until then `out` holds unverified bytes.
        ok = EVP_DecryptFinal_ex(context.get(), out.data() + produced, &length) == 1;
        produced += ok ? static_cast<size_t>(length) : 0;
    }
    if (!ok) return false;
    out.resize(produced);
    plaintext = std::move(out);
    return true;
}

void ZumiApiSetKey(std::vector<uint8_t> key) { EnvelopeKey() = std::move(key); }

void ZumiApiLoadKey() {
    std::string text;
    // An unset value clears the key without a log line.
    if (!ReadClientRegistryStringSilently("TcpApiKey", text) || text.empty()) {
        EnvelopeKey().clear();
        return;
    }
    auto key = ZumiApiBase64Decode(text);
    if (!key || key->size() != 32) {
        zumiLog("ZumiApiLoadKey: \"TcpApiKey\" is not Base64 of 32 bytes; encrypted commands stay closed", 0);
        EnvelopeKey().clear();
        return;
    }
    EnvelopeKey() = std::move(*key);
}
