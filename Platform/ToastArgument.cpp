/*
 * Encrypts a string to line-broken Base64 text and back, under a 16-byte key kept in a file. Both
 * directions first ask CurrentKey, which loads or creates the key file and caches the result under
 * gToastLock. Cfb then runs the cipher either way, while Base64Lines and Base64Lenient convert
 * between bytes and text. A failed key or cipher step yields an empty string, and so does empty
 * input, so callers cannot tell the two apart.
 */
#include "Platform/ToastArgument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Debugger.h"
#include "Platform/SecretBox.h"

namespace zplat {
namespace {

constexpr size_t kKeyChars = 15;
// A multiple of 4, so no Base64 group is split across lines: 72 characters carry 54 bytes.
constexpr size_t kLine = 72;
const char kToastBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kKeyAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

using ToastKey = std::array<uint8_t, 16>;

// Guards gTestKeyFile and gKey, and stays held while the key file is read or made, so threads of
// one process load it one at a time.
std::mutex gToastLock;
std::string gTestKeyFile;
std::optional<ToastKey> gKey;  // read once per key file

// A bare name gives "." and "/a" gives an empty string; ToastMakeFolders takes both as existing.
std::string ToastFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Recurses to the nearest existing ancestor, then creates folders from there downwards, each open
// to the owner only.
bool ToastMakeFolders(const std::string& folder) {
    if (folder.empty() || folder == "." || folder == "/") return true;
    struct stat st{};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!ToastMakeFolders(ToastFolderOf(folder))) return false;
    // EEXIST counts as success because another process may create the folder between the stat and
    // this call.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool ValidKeyText(const std::string& text) {
    if (text.size() != kKeyChars) return false;
    // strchr also matches the terminating zero of the alphabet, so a zero byte needs its own test.
    for (char c : text)
        if (!std::strchr(kKeyAlphabet, c) || c == 0) return false;
    return true;
}

std::optional<std::string> ReadKeyText(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // One byte more than a key, so a longer file fills the buffer and fails the length check; even
    // a trailing line feed makes the file invalid.
    char buffer[kKeyChars + 1];
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof buffer) break;
    }
    close(fd);
    std::string text(buffer, got);
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (!ValidKeyText(text)) return std::nullopt;
    return text;
}

// The first run makes the key; a run that races it reads the winner's.
std::optional<ToastKey> LoadKey(const std::string& file) {
    if (file.empty()) return std::nullopt;
    // A missing file and an invalid one both lead to the creation path below.
    std::optional<std::string> text = ReadKeyText(file);
    if (!text) {
        if (!ToastMakeFolders(ToastFolderOf(file))) {
            Log("ToastArgument: cannot make the key's folder for " + file, 1);
            return std::nullopt;
        }
        std::string made(kKeyChars, 'A');
        std::array<uint8_t, kKeyChars> random{};
        if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
        // sizeof counts the terminating zero, hence the -1 and a divisor of 62: a random byte of
        // 64 picks index 2, "C".
        for (size_t i = 0; i < kKeyChars; ++i) made[i] = kKeyAlphabet[random[i] % (sizeof kKeyAlphabet - 1)];
        // O_EXCL never replaces an existing file. If that file holds a valid key, the read below
        // picks it up; if it is invalid, the read fails again and no key is returned.
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool written = write(fd, made.data(), made.size()) == static_cast<ssize_t>(made.size());
            close(fd);
            if (!written) {
                // A partly written file left behind would block later runs, since O_EXCL refuses
                // to overwrite it and ReadKeyText rejects it.
                unlink(file.c_str());
                return std::nullopt;
            }
        }
        text = ReadKeyText(file);
        if (!text) {
            Log("ToastArgument: the key file cannot be read: " + file, 1);
            return std::nullopt;
        }
    }
    ToastKey key{};
    std::memcpy(key.data(), text->data(), kKeyChars);
    key[kKeyChars] = 0;
    return key;
}

std::optional<ToastKey> CurrentKey() {
    std::lock_guard<std::mutex> g(gToastLock);
    // A failed load leaves gKey empty, so the next call tries again.
    if (!gKey) gKey = LoadKey(gTestKeyFile.empty() ? DefaultToastKeyFile() : gTestKeyFile);
    return gKey;
}

struct ToastCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::optional<std::string> Cfb(const ToastKey& key, std::string_view in, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, ToastCtxFree> ctx(EVP_CIPHER_CTX_new());
    const std::array<uint8_t, 16> iv{};
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // CFB adds no padding, so the output is as long as the input.
    std::string out(in.size(), '\0');
    int n = 0;
    if (!in.empty() &&
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) return std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

std::string Base64Lines(const std::string& in) {
    std::string flat;
    size_t i = 0;
    // Going through uint8_t keeps bytes above 127 from being sign-extended into the higher bits of
    // the group.
    const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(in[at])); };
    for (; i + 2 < in.size(); i += 3) {
        // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5,
        // 46 and gives "TWFu".
        const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        for (int shift : {18, 12, 6, 0}) flat += kToastBase64[(v >> shift) & 63];
    }
    // Leftover bytes are padded to a full group: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == in.size()) {
        const uint32_t v = byte(i) << 16;
        flat += kToastBase64[v >> 18];
        flat += kToastBase64[(v >> 12) & 63];
        flat += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
        flat += kToastBase64[v >> 18];
        flat += kToastBase64[(v >> 12) & 63];
        flat += kToastBase64[(v >> 6) & 63];
        flat += '=';
    }
    std::string out;
    for (size_t at = 0; at < flat.size(); at += kLine) out += flat.substr(at, kLine) + "\n";
    return out;
}

std::string Base64Lenient(std::string_view in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        // A zero character would match the alphabet's terminator at index 64, so it is kept away
        // from strchr.
        const char* p = c ? std::strchr(kToastBase64, c) : nullptr;
        if (!p) continue;
        acc = (acc << 6) | static_cast<uint32_t>(p - kToastBase64);
        bits += 6;
        // A byte leaves as soon as 8 bits are waiting. "TQ==" supplies 19 and 16, twelve bits in
        // all: the top eight are 77, "M", and the last four are dropped at the padding.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::string EncryptToastArgument(std::string_view plain) {
    const std::optional<ToastKey> key = CurrentKey();
    if (!key) return {};
    const std::optional<std::string> sealed = Cfb(*key, plain, true);
    return sealed ? Base64Lines(*sealed) : std::string();
}

std::string DecryptToastArgument(std::string_view text) {
    const std::optional<ToastKey> key = CurrentKey();
    if (!key) return {};
    const std::optional<std::string> plain = Cfb(*key, Base64Lenient(text), false);
    return plain ? *plain : std::string();
}

std::string DefaultToastKeyFile() {
    const std::string secret = DefaultSecretKeyFile();
    // An empty result makes LoadKey give up before it touches the disk.
    return secret.empty() ? std::string() : ToastFolderOf(secret) + "/toast-argument.key";
}

void SetToastKeyFileForTesting(const std::string& keyFile) {
    std::lock_guard<std::mutex> g(gToastLock);
    gTestKeyFile = keyFile;
    // The cached key belongs to the previous file and would otherwise stay in use.
    gKey.reset();
}

}  // namespace zplat
