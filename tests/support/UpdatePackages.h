#pragma once
// Update packages made at test time: a throwaway Ed25519 key, archives written by Debian's
// tar (or, for members tar would never write, by libarchive), and the signed file the client
// downloads and installs. Header-only: the updater's suite and the process tests share it.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zumitest {

class UpdateSigner {
public:
    UpdateSigner() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            throw std::runtime_error("no Ed25519 key");
        key_.reset(key);
    }

    // The install value "UpdateSigningKey": base64 of the 32 bytes of the public key.
    std::string PublicKeyBase64() const {
        std::array<unsigned char, 32> raw{};
        size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
        std::array<unsigned char, 64> text{};
        const int n = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(size));
        return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(n));
    }

    // "ZUMIUPD1", the signature over the context line and the archive's SHA-512, the archive.
    std::string Package(const std::string& tar) const {
        unsigned char digest[64];
        unsigned int digestSize = 0;
        EVP_Digest(tar.data(), tar.size(), digest, &digestSize, EVP_sha512(), nullptr);
        std::string message = "zumi update package\n";
        message.append(reinterpret_cast<const char*>(digest), digestSize);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::array<unsigned char, 64> signature{};
        size_t size = signature.size();
        if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(md.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1)
            throw std::runtime_error("signing failed");
        return std::string("ZUMIUPD1") + std::string(reinterpret_cast<const char*>(signature.data()), size) + tar;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

inline void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    chmod(path.c_str(), mode);
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program "zumi" of the given build number: a shell script that writes its arguments, one a
// line, to argsFile and ends. Its version stamp stands after the end, where sh never reads.
inline std::string StampedProgram(unsigned build, const std::string& argsFile) {
    std::string text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile + "'\nexit 0\n";
    text += "ZumiProductVersion=9.9.9." + std::to_string(build);
    text.push_back('\0');
    text += "\n";
    return text;
}

// The archive of folder's content as Debian's tar writes it (ustar, "./" names).
inline std::string TarOfFolder(const std::string& folder, const std::string& scratch) {
    const std::string out = scratch + "/package.tar";
    const std::string command = "tar --format=ustar -C '" + folder + "' -cf '" + out + "' .";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("tar failed: " + command);
    return ReadBytes(out);
}

struct TarMember {
    std::string name;
    std::string content;
    unsigned mode = 0644;
    mode_t type = AE_IFREG;
    std::string link;  // a symbolic link's target or, with hardlink, the linked member
    bool hardlink = false;
};

// An archive with exactly these members, written by libarchive (any name, type and mode).
inline std::string CraftTar(const std::vector<TarMember>& members) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used);
    for (const TarMember& m : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(e.get(), m.name.c_str());
        archive_entry_set_filetype(e.get(), m.type);
        archive_entry_set_perm(e.get(), m.mode);
        if (m.type == AE_IFLNK) archive_entry_set_symlink(e.get(), m.link.c_str());
        if (m.hardlink) archive_entry_set_hardlink(e.get(), m.link.c_str());
        if (m.type == AE_IFCHR) archive_entry_set_rdev(e.get(), makedev(1, 3));
        archive_entry_set_size(e.get(), m.type == AE_IFREG && !m.hardlink ? static_cast<la_int64_t>(m.content.size()) : 0);
        archive_write_header(a.get(), e.get());
        if (m.type == AE_IFREG && !m.hardlink && !m.content.empty())
            archive_write_data(a.get(), m.content.data(), m.content.size());
    }
    archive_write_close(a.get());
    return std::string(buffer.data(), used);
}

}  // namespace zumitest
