/*
 * Turns plaintext into encrypted, authenticated Base64 text and back, under a key kept in a file.
 * Seal and Open take the box's lock and go through EnsureKey, which loads the key on first need,
 * making the file when there is none, and then keeps it in memory. Seal fills one buffer with
 * version, nonce, ciphertext and tag and encodes it; Open decodes, checks the layout and hands out
 * text only after the tag has matched. UserSecretBox shares one box across the process, under a
 * separate lock that covers just making and replacing it.
 */
#include "Platform/SecretBox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Paths.h"

namespace zplat {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters of 6 bits each: bytes 1, 2, 3 make v = 0x010203, whose parts
// 0, 16, 8, 3 give AQID. A rest of one or two bytes is filled up with zero bits and =, so 1 alone
// gives AQ== and 1, 2 give AQI=.
std::string EncodeBase64(const std::vector<uint8_t>& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == in.size()) {
        const uint32_t v = in[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict: canonical padding only, no whitespace, no stray characters.
bool DecodeBase64(std::string_view in, std::vector<uint8_t>* out) {
    if (in.size() % 4 != 0) return false;
    size_t pad = 0;
    if (!in.empty() && in.back() == '=') pad = (in.size() >= 2 && in[in.size() - 2] == '=') ? 2 : 1;
    out->clear();
    out->reserve(in.size() / 4 * 3);
    uint32_t acc = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        uint32_t v;
        // Only the last one or two places may hold =. In A=== pad is 2, so the second character is
        // looked up in the alphabet and refused.
        if (i >= in.size() - pad) {
            if (c != '=') return false;
            v = 0;
        } else {
            // strchr also finds the terminating zero, so a NUL character would otherwise pass as
            // value 64.
            const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
            if (!p) return false;
            v = static_cast<uint32_t>(p - kAlphabet);
        }
        acc = (acc << 6) | v;
        if (i % 4 == 3) {
            out->push_back(static_cast<uint8_t>(acc >> 16));
            out->push_back(static_cast<uint8_t>(acc >> 8));
            out->push_back(static_cast<uint8_t>(acc));
            acc = 0;
        }
    }
    // The bits that padding hides must be zero, or two texts would decode alike.
    if (pad) {
        // The last real character carries 2 unused bits with one = and 4 with two. AQ== ends on Q,
        // value 16, whose low 4 bits are zero; AR== has 17 and is refused, though it would give
        // the same byte.
        const char tail = in[in.size() - 1 - pad];
        const uint32_t tv = static_cast<uint32_t>(std::strchr(kAlphabet, tail) - kAlphabet);
        if ((pad == 1 && (tv & 0x03)) || (pad == 2 && (tv & 0x0F))) return false;
        // Erased rather than resized: GCC cannot tell that the resize only shrinks.
        out->erase(out->end() - pad, out->end());
    }
    return true;
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string Errno(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Fills key completely or fails. The checks are made on the open descriptor, so they hold for the
// very file that is read.
bool ReadKeyFile(int fd, std::array<uint8_t, SecretBox::kKeySize>* key, std::string* error) {
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        SetError(error, Errno("key file stat", errno));
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(SecretBox::kKeySize)) {
        SetError(error, "key file is not a " + std::to_string(SecretBox::kKeySize) + "-byte regular file");
        return false;
    }
    size_t got = 0;
    while (got < key->size()) {
        const ssize_t n = read(fd, key->data() + got, key->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetError(error, n < 0 ? Errno("key file read", errno) : "key file ended early");
            OPENSSL_cleanse(key->data(), key->size());
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

SecretBox::SecretBox(std::string keyFile) : keyFile_(std::move(keyFile)) {}

SecretBox::~SecretBox() { OPENSSL_cleanse(key_.data(), key_.size()); }

// Loads key_ once; later calls return at once, so a key file replaced or deleted afterwards has no
// effect on this box. A failure is not remembered, and the next Seal or Open tries again.
bool SecretBox::EnsureKey(std::string* error) {
    if (haveKey_) return true;
    if (keyFile_.empty()) {
        SetError(error, "no key file location");
        return false;
    }
    const std::string folder = FolderOf(keyFile_);
    if (!MakePrivateFolders(folder)) {
        SetError(error, Errno("key folder", errno));
        return false;
    }
    // The key folder is ours alone; tighten it if something made it wider.
    struct stat fst{};
    if (stat(folder.c_str(), &fst) == 0 && fst.st_uid == geteuid() && (fst.st_mode & 077))
        chmod(folder.c_str(), 0700);

    // The first round normally opens an existing key. When there is none it makes one, and the
    // second round reads it back, so the key used is the one on disk.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const bool ok = ReadKeyFile(fd, &key_, error);
            close(fd);
            haveKey_ = ok;
            return ok;
        }
        // Only a missing file leads to a new key. After any other error, such as a refused
        // permission, a new key could not open texts sealed under the old one.
        if (errno != ENOENT) {
            SetError(error, Errno("key file open", errno));
            return false;
        }
        // Make a new key in a private temporary file, then publish it with link(), which
        // never replaces a key that another process published meanwhile.
        std::string temp = keyFile_ + ".XXXXXX";
        const int tfd = mkstemp(temp.data());
        if (tfd < 0) {
            SetError(error, Errno("key file create", errno));
            return false;
        }
        std::array<uint8_t, kKeySize> fresh{};
        bool ok = fchmod(tfd, 0600) == 0 && RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) == 1;
        size_t put = 0;
        while (ok && put < fresh.size()) {
            const ssize_t n = write(tfd, fresh.data() + put, fresh.size() - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else put += static_cast<size_t>(n);
        }
        // The bytes must be on disk before the final name is, or a crash could leave a key file
        // without its contents.
        ok = ok && fsync(tfd) == 0;
        const int writeErr = errno;
        close(tfd);
        OPENSSL_cleanse(fresh.data(), fresh.size());
        if (!ok) {
            unlink(temp.c_str());
            SetError(error, Errno("key file write", writeErr));
            return false;
        }
        const int linked = link(temp.c_str(), keyFile_.c_str());
        const int linkErr = errno;
        unlink(temp.c_str());
        // EEXIST means another process published first: this key is dropped in favour of the one
        // already there.
        if (linked != 0 && linkErr != EEXIST) {
            SetError(error, Errno("key file publish", linkErr));
            return false;
        }
        // Syncing the folder makes the new name itself last through a crash; the key is usable
        // without it, so a failure is passed over.
        const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        // Read back whichever key won.
    }
    SetError(error, "key file vanished while it was made");
    return false;
}

std::optional<std::string> SecretBox::Seal(std::string_view plain, std::string* error) {
    std::lock_guard<std::mutex> g(lock_);
    if (!EnsureKey(error)) return std::nullopt;
    // The EVP calls take lengths as int; the 64 leaves room for the 29 bytes added around the
    // text.
    if (plain.size() > static_cast<size_t>(INT32_MAX) - 64) {
        SetError(error, "text too long to seal");
        return std::nullopt;
    }
    // Five bytes of text make 1 + 12 + 5 + 16 = 34 bytes, with the nonce at 1, the ciphertext at
    // 13 and the tag at 18, and then 48 characters of Base64.
    std::vector<uint8_t> out(1 + kNonceSize + plain.size() + kTagSize);
    out[0] = kVersion;
    uint8_t* nonce = out.data() + 1;
    uint8_t* cipher = nonce + kNonceSize;
    // GCM must not see the same nonce twice under one key, so without fresh random bytes nothing
    // is sealed.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
        SetError(error, "no random nonce");
        return std::nullopt;
    }
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    // The order matters: cipher, nonce length, key and nonce, then the version byte with a null
    // output, which marks it as authenticated but not encrypted, then the text. The tag can be
    // fetched only after the final call. GCM output is as long as its input, so the tag's place is
    // known beforehand.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 1) == 1 &&  // version byte as AAD
        EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const uint8_t*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            cipher + plain.size()) == 1;
    if (!ok) {
        SetError(error, "encryption failed");
        return std::nullopt;
    }
    return EncodeBase64(out);
}

std::optional<std::string> SecretBox::Open(std::string_view sealed, std::string* error) {
    std::vector<uint8_t> raw;
    if (!DecodeBase64(sealed, &raw)) {
        SetError(error, "sealed text is not Base64");
        return std::nullopt;
    }
    // At least 29 bytes: version, nonce and tag around an empty ciphertext. This also keeps the
    // subtraction for cipherLen from wrapping.
    if (raw.size() < 1 + kNonceSize + kTagSize) {
        SetError(error, "sealed text is too short");
        return std::nullopt;
    }
    if (raw[0] != kVersion) {
        SetError(error, "unknown sealed text version " + std::to_string(raw[0]));
        return std::nullopt;
    }
    // Taken only now, so a malformed text is refused without waiting for the lock or making a key
    // file.
    std::lock_guard<std::mutex> g(lock_);
    if (!EnsureKey(error)) return std::nullopt;
    const uint8_t* nonce = raw.data() + 1;
    const uint8_t* cipher = nonce + kNonceSize;
    const size_t cipherLen = raw.size() - 1 - kNonceSize - kTagSize;
    std::vector<uint8_t> tag(cipher + cipherLen, cipher + cipherLen + kTagSize);
    std::string plain(cipherLen, '\0');
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    // Mirrors the steps of Seal. The text is written to plain before anything is verified;
    // EVP_DecryptFinal_ex compares the tag, which must be set before it, and only its success
    // makes plain usable.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, raw.data(), 1) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &len, cipher,
                          static_cast<int>(cipherLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &tail) == 1;
    if (!ok) {
        // Nothing of an unauthenticated text leaves this function.
        OPENSSL_cleanse(plain.data(), plain.size());
        SetError(error, "sealed text does not open under this key");
        return std::nullopt;
    }
    return plain;
}

std::string DefaultSecretKeyFile() {
    const char* env = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. With no home folder either, the result is empty, and
    // EnsureKey then reports that there is no key file location.
    std::string configHome = (env && env[0] == '/') ? env : std::string();
    if (configHome.empty()) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        configHome = JoinPath(home, ".config");
    }
    return JoinPath(JoinPath(JoinPath(configHome, "zumi"), "keys"), "secretbox.key");
}

namespace {
std::mutex g_boxLock;
std::string g_testKeyFile;
std::unique_ptr<SecretBox>& BoxSlot() {
    static auto* slot = new std::unique_ptr<SecretBox>;  // outlives static settings objects at exit
    return *slot;
}
}  // namespace

// The key file location is settled when the box is made, so a later change of the environment does
// nothing. The reference stays valid until SetSecretKeyFileForTesting drops the box.
SecretBox& UserSecretBox() {
    std::lock_guard<std::mutex> g(g_boxLock);
    auto& slot = BoxSlot();
    if (!slot) slot = std::make_unique<SecretBox>(g_testKeyFile.empty() ? DefaultSecretKeyFile() : g_testKeyFile);
    return *slot;
}

void SetSecretKeyFileForTesting(const std::string& keyFile) {
    std::lock_guard<std::mutex> g(g_boxLock);
    g_testKeyFile = keyFile;
    BoxSlot().reset();
}

}  // namespace zplat
