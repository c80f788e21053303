#pragma once
// The account database's key: 32 bytes that SQLCipher uses as the cipher key itself. The
// server keeps it as 64 hexadecimal digits; here it lives only in memory, is checked once
// when it arrives and is wiped when it goes. It is never written to a file or the log.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class DatabaseKey {
public:
    static constexpr size_t kBytes = 32;
    // The raw-key text SQLCipher takes: x'<64 hex digits>'.
    static constexpr size_t kRawTextLength = 2 * kBytes + 3;

    DatabaseKey() = default;
    ~DatabaseKey();
    DatabaseKey(DatabaseKey&& other) noexcept;
    DatabaseKey& operator=(DatabaseKey&& other) noexcept;
    DatabaseKey(const DatabaseKey&) = delete;
    DatabaseKey& operator=(const DatabaseKey&) = delete;

    // A key from its text form: exactly 64 hexadecimal digits, either case. Anything else
    // (empty text included) gives an invalid key, which opens nothing.
    static DatabaseKey FromText(std::string_view text);
    // 32 bytes from the system's cryptographic random source.
    static DatabaseKey Generate();

    bool Valid() const { return valid_; }
    // 64 upper-case hexadecimal digits, as stored on the server; empty when invalid.
    std::string Text() const;
    // Writes the raw-key text into out (kRawTextLength bytes, no terminator); false when
    // invalid. The caller wipes out after use.
    bool WriteRawText(char* out) const;
    void Wipe();

private:
    std::array<uint8_t, kBytes> bytes_{};
    bool valid_ = false;
};

// Overwrites memory in a way the compiler keeps.
void WipeMemory(void* data, size_t size);
