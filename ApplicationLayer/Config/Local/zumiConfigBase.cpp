#include "ApplicationLayer/Config/Local/zumiConfigBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/SecretBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiNumericCast.h"
#include "Tools/dispatch/dispatch.h"

// The queued write task reaches its object only through the gate, so an object that is
// destroyed first turns the task into a no-op instead of a dangling call.
struct ZumiConfigBase::WriteGate {
    std::mutex m;
    ZumiConfigBase* owner = nullptr;
};

namespace {

// Marks a sealed value inside a JSON string; anything else is a plain value.
const char kSealedPrefix[] = "zsb1:";

std::string ErrnoText(int err) { return std::strerror(err); }

// The file's leaf name for log lines, with an account name inside ("config.<name>.json")
// pseudonymised.
std::string LogName(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = ".json";
    if (leaf.size() <= ext.size() || leaf.compare(leaf.size() - ext.size(), ext.size(), ext) != 0) return leaf;
    const auto dot = leaf.find('.');
    const size_t end = leaf.size() - ext.size();
    if (dot < end) leaf = leaf.substr(0, dot + 1) + zumiLogPseudonymize(leaf.substr(dot + 1, end - dot - 1)) + ext;
    return leaf;
}

std::string CorruptSuffix() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, ".corrupt-%Y%m%dT%H%M%SZ", &tm);
    return text;
}

}  // namespace

ZumiConfigBase::ZumiConfigBase() : gate_(std::make_shared<WriteGate>()) { gate_->owner = this; }

ZumiConfigBase::~ZumiConfigBase() {
    std::lock_guard<std::mutex> g(gate_->m);
    gate_->owner = nullptr;
}

void ZumiConfigBase::Shutdown() {
    {
        std::lock_guard<std::mutex> g(gate_->m);
        gate_->owner = nullptr;
    }
    Flush();
}

bool ZumiConfigBase::Close() {
    {
        std::lock_guard<std::mutex> g(gate_->m);
        gate_->owner = nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(lock);
    closed_ = true;
    if (!dirty_.exchange(false)) return true;
    return WriteNow();
}

bool ZumiConfigBase::SetFilename() {
    ZUMI_ASSERT(!filename.empty());
    return true;
}

bool ZumiConfigBase::Load() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!SetFilename()) return false;
    const int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return false;
        KeepAside("cannot be opened: " + ErrnoText(err));
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        KeepAside("is not a readable file");
        return false;
    }
    if (st.st_size <= 0) {
        close(fd);
        return false;
    }
    // Over the JSON reader's limit the file could not be parsed anyway: not read at all.
    if (static_cast<uint64_t>(st.st_size) > zplat::JsonLimits{}.maxBytes) {
        close(fd);
        KeepAside("is too large: " + std::to_string(st.st_size) + " bytes");
        return false;
    }
    int size = 0;
    try {
        size = checked_numeric_cast<int>(st.st_size);
    } catch (const std::overflow_error& e) {
        close(fd);
        KeepAside(std::string("is too large: ") + e.what());
        return false;
    }
    std::vector<char> image(static_cast<size_t>(size));
    size_t got = 0;
    int readErr = 0;
    while (got < image.size()) {
        const ssize_t n = read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            readErr = n < 0 ? errno : EIO;
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (readErr) {
        KeepAside("cannot be read: " + ErrnoText(readErr));
        return false;
    }
    bool applied = false;
    try {
        applied = FromJson(image.data(), size);
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("ZumiConfigBase: reading %1% failed: %2%") % LogName(filename) % e.what()).str(), 0);
    }
    if (!applied) KeepAside("cannot be parsed");
    return applied;
}

void ZumiConfigBase::KeepAside(const std::string& why) {
    std::string suffix = CorruptSuffix();
    for (int n = 1; access((filename + suffix).c_str(), F_OK) == 0 && n < 1000; ++n)
        suffix = CorruptSuffix() + "-" + std::to_string(n);
    const std::string aside = filename + suffix;
    if (rename(filename.c_str(), aside.c_str()) == 0) {
        zumiLog((ZumiFormat("ZumiConfigBase: %1% %2%; defaults are used and the file is kept as %3%") %
                    LogName(filename) % why % (LogName(filename) + suffix)).str(),
                0);
    } else {
        zumiLog((ZumiFormat("ZumiConfigBase: %1% %2%; defaults are used, and it cannot be moved aside: %3%") %
                    LogName(filename) % why % ErrnoText(errno)).str(),
                0);
    }
}

void ZumiConfigBase::Save() {
    // Closed at shutdown: nothing is written any more (the log may already be gone too).
    if (closed_) return;
    dirty_ = true;
    if (savePending.exchange(true)) return;  // the queued write carries this change too
    std::shared_ptr<WriteGate> gate = gate_;
    auto task = [gate] {
        std::lock_guard<std::mutex> g(gate->m);
        if (gate->owner) gate->owner->WriteFile();
    };
    auto& queue = zmt::dispatch::global_queue(1);
    if (saveDelayMs > 0)
        (void)queue->after(std::chrono::milliseconds(saveDelayMs)).submit_packaged(std::move(task));
    else
        (void)queue->submit_packaged(std::move(task));
}

void ZumiConfigBase::WriteFile() {
    std::lock_guard<std::recursive_mutex> g(lock);
    savePending = false;  // a change after this point schedules a new write
    if (!dirty_.exchange(false)) return;  // already written by Flush
    WriteNow();
}

bool ZumiConfigBase::Flush() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (closed_ || !dirty_.exchange(false)) return true;
    return WriteNow();
}

bool ZumiConfigBase::WriteNow() {
    std::string error;
    try {
        if (!SetFilename()) return true;  // no file at present: nothing to keep
        std::string text;
        ToJson(text);
        if (zplat::WriteFileAtomically(filename, text, 0600, &error)) return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    dirty_ = true;  // kept unsaved: the next Save or Flush tries again
    zumiLog((ZumiFormat("ZumiConfigBase: writing %1% failed: %2%") % LogName(filename) % error).str(), 0);
    return false;
}

bool ZumiConfigBase::ParseSettingsJson(const char* data, int size, const std::string& typeName, Json::Value& root) {
    zplat::JsonParseResult parsed = zplat::ParseJson(std::string_view(data, size > 0 ? static_cast<size_t>(size) : 0));
    if (!parsed) {
        zumiLog((ZumiFormat("%1% JSON parsing error: %2%") % typeName % parsed.error).str(), 0);
        return false;
    }
    if (!parsed.value->isObject()) {
        zumiLog((ZumiFormat("%1% JSON parsing error: %2%") % typeName % "the root is not an object").str(), 0);
        return false;
    }
    const int ver = zplat::JsonAsInt(parsed.value->get("version", Json::Value())).value_or(0);  // get() adds no member
    zumiLog((ZumiFormat("ReadJson(%1%) ver = %2%") % typeName % ver).str(), 2);
    root = std::move(*parsed.value);
    return true;
}

zplat::JsonMembers::Report ZumiConfigBase::MalformedReport(const std::string& typeName,
                                                           const std::string& prefix) const {
    return [typeName, prefix, file = LogName(filename)](const std::string& key) {
        zumiLog((ZumiFormat("%1%: malformed value of \"%2%%3%\" in %4%; its default is used") % typeName % prefix % key %
                 file).str(),
                0);
    };
}

zplat::JsonMembers ZumiConfigBase::Members(const Json::Value& root, const std::string& typeName) const {
    return zplat::JsonMembers(root, MalformedReport(typeName));
}

std::string ZumiConfigBase::WriteSettingsJson(Json::Value root) {
    root["version"] = 6;
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, root);
}

std::string ZumiConfigBase::ProtectSecret(const std::string& plain) {
    if (plain.empty()) return {};
    std::string error;
    if (auto sealed = zplat::UserSecretBox().Seal(plain, &error)) return kSealedPrefix + *sealed;
    zumiLog("ZumiConfigBase: a secret cannot be sealed and is not stored: " + error, 0);
    return {};
}

std::string ZumiConfigBase::UnprotectSecret(const std::string& stored) {
    if (stored.rfind(kSealedPrefix, 0) != 0) return stored;  // plain value of an earlier version
    std::string error;
    if (auto plain = zplat::UserSecretBox().Open(std::string_view(stored).substr(sizeof kSealedPrefix - 1), &error))
        return *plain;
    zumiLog("ZumiConfigBase: a stored secret cannot be opened and is dropped: " + error, 0);
    return {};
}
