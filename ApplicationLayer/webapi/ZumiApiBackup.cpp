#include "ApplicationLayer/webapi/ZumiApiBackup.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/deque.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <memory>
#include <sstream>

#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "Platform/Json.h"
#include "Platform/SecretBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace boost::serialization {
template <class Archive>
void save(Archive& ar, const Json::Value& value, unsigned) {
    const std::string stored = webapi::EncryptCommand(value);
    ar << stored;
}
template <class Archive>
void load(Archive& ar, Json::Value& value, unsigned) {
    std::string stored;
    ar >> stored;
    value = webapi::DecryptCommand(stored);
}
}  // namespace boost::serialization
BOOST_SERIALIZATION_SPLIT_FREE(Json::Value)
BOOST_CLASS_VERSION(Json::Value, 0)
BOOST_CLASS_TRACKING(Json::Value, boost::serialization::track_never)
BOOST_CLASS_VERSION(webapi::APIBackup, 0)
BOOST_CLASS_TRACKING(webapi::APIBackup, boost::serialization::track_never)

namespace webapi {
namespace {

std::atomic<bool> gSaving{false};
std::mutex gKeyLock;
std::string gKey = "rt6hq2mz9xw4kb7l";

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Lines(const std::string& bytes) {
    std::string plain;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) plain += kAlphabet[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint8_t(bytes[i]) << 16;
        plain += kAlphabet[(v >> 18) & 63];
        plain += kAlphabet[(v >> 12) & 63];
        plain += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        plain += kAlphabet[(v >> 18) & 63];
        plain += kAlphabet[(v >> 12) & 63];
        plain += kAlphabet[(v >> 6) & 63];
        plain += '=';
    }
    std::string out;
    for (size_t p = 0; p < plain.size(); p += 72) out += plain.substr(p, 72) + "\n";
    return out;
}

std::string Base64Decode(const std::string& text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = c ? std::strchr(kAlphabet, c) : nullptr;
        if (!at) continue;  // line breaks, blanks and padding
        acc = (acc << 6) | uint32_t(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// CFB needs no padding: the output is as long as the input.
std::string Cfb(const std::string& in, bool encrypt) {
    std::string key = BackupKey();
    key.resize(16, '\0');
    const unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(in.size(), '\0');
    int len = 0, tail = 0;
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          iv, encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1)
        return {};
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

std::string Collapse(const std::string& text) {
    std::istringstream in(text);
    std::string token, out;
    while (in >> token) out += token + " ";
    return out;
}

}  // namespace

void SetBackupSaving(bool on) { gSaving = on; }
bool BackupSaving() { return gSaving; }
void SetBackupKey(const std::string& key) {
    std::lock_guard<std::mutex> g(gKeyLock);
    gKey = key;
}
std::string BackupKey() {
    std::lock_guard<std::mutex> g(gKeyLock);
    return gKey;
}

std::string EncryptCommand(const Json::Value& command) {
    Json::StreamWriterBuilder builder;  // default settings: tabs and line breaks
    return Base64Lines(Cfb(Json::writeString(builder, command), true));
}

Json::Value DecryptCommand(const std::string& stored) {
    const std::string text = Cfb(Base64Decode(stored), false);
    Json::Value value;
    std::string errors;
    if (!zplat::ParseJson(text, value, &errors, zplat::kMessageJsonLimits)) {
        zumiLog("APIBackup: a stored command is not JSON (" + errors + "); dropped", 0);
        return Json::Value();
    }
    return value;
}

APIBackup& APIBackup::Instance() {
    static APIBackup* backup = new APIBackup;  // used by workers until the process ends
    return *backup;
}

void APIBackup::Add(const Json::Value& command) {
    std::lock_guard<std::mutex> g(lock_);
    commands_.push_back(command);
}

void APIBackup::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    commands_.clear();
}

std::deque<Json::Value> APIBackup::Commands() {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
}

std::string APIBackup::ArchiveText() {
    std::ostringstream out;
    {
        boost::archive::text_oarchive archive(out);
        archive << *this;
    }
    return Collapse(out.str());
}

void APIBackup::LoadArchive(const std::string& text) {
    std::istringstream in(text);
    try {
        boost::archive::text_iarchive archive(in);
        archive >> *this;
    } catch (...) {
        Clear();  // a half-read queue would replay a part of the commands
        throw;
    }
}

void APIBackup::Save() {
    if (!gSaving) return;
    const std::string archive = ArchiveText();
    // The commands hold sign-in passwords under a key anyone can know: the text is sealed
    // with the user's own key as well.
    std::string error;
    const auto sealed = zplat::UserSecretBox().Seal(archive, &error);
    if (!sealed) {
        zumiLog("APIBackup::Save: the backup could not be sealed: " + error, 0);
        return;
    }
    ZumiConfigApi::Instance().SetWebApiState(*sealed);
}

bool loadBackup() {
    std::string stored;
    {
        ZumiConfigApi& api = ZumiConfigApi::Instance();
        std::lock_guard<std::recursive_mutex> g(api.lock);
        stored = api.webapiStateBoost170;
    }
    if (stored.empty()) return false;
    APIBackup& backup = APIBackup::Instance();
    std::string error;
    const auto archive = zplat::UserSecretBox().Open(stored, &error);
    if (!archive) {
        backup.Clear();
        zumiLog((ZumiFormat("loadBackup Error: %1%") % ("the backup does not open: " + error)).str(), 0);
        return false;
    }
    try {
        backup.LoadArchive(*archive);
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("loadBackup Error: %1%") % e.what()).str(), 0);
        return false;
    }
    return true;
}

}  // namespace webapi
