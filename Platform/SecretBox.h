#pragma once
// Per-user protection of stored secrets (tokens, passwords) in place of DPAPI: AES-256-GCM
// under a random 256-bit key that only this user can read. Sealed text is Base64 of
//   version (1 byte) | nonce (12 bytes) | ciphertext | tag (16 bytes)
// with the version byte authenticated too. Open fails as a whole on a wrong key, a
// truncated or altered text, or an unknown version: it never returns partial plaintext.
//
// The key lives in a 0600 file in a 0700 folder: $XDG_CONFIG_HOME/zumi/keys/secretbox.key
// (falling back to ~/.config). It is created on first use. The desktop Secret Service
// is not used.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zplat {

class SecretBox {
public:
    static constexpr uint8_t kVersion = 1;
    static constexpr size_t kKeySize = 32;
    static constexpr size_t kNonceSize = 12;
    static constexpr size_t kTagSize = 16;

    // A box whose key is kept in keyFile (created there, with its folder, when missing).
    explicit SecretBox(std::string keyFile);
    ~SecretBox();
    SecretBox(const SecretBox&) = delete;
    SecretBox& operator=(const SecretBox&) = delete;

    // Base64 sealed text, or nothing when the key cannot be read or made. This layer
    // does not log: a failure's reason goes to *error for the caller's log line.
    std::optional<std::string> Seal(std::string_view plain, std::string* error = nullptr);
    // The plaintext, or nothing when the text does not open under this key.
    std::optional<std::string> Open(std::string_view sealed, std::string* error = nullptr);

    const std::string& KeyFile() const { return keyFile_; }

private:
    bool EnsureKey(std::string* error);  // with lock_ held

    std::string keyFile_;
    std::mutex lock_;
    bool haveKey_ = false;
    std::array<uint8_t, kKeySize> key_{};
};

// Where the process-wide box keeps its key.
std::string DefaultSecretKeyFile();
// The process-wide box, made on first use with DefaultSecretKeyFile() or the test override.
SecretBox& UserSecretBox();
// Tests: the next UserSecretBox() uses this key file (empty restores the default). The
// previous box is destroyed, so nothing may be using it.
void SetSecretKeyFileForTesting(const std::string& keyFile);

}  // namespace zplat
