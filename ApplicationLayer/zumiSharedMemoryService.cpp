#include "ApplicationLayer/zumiSharedMemoryService.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"

namespace zumishm {

std::string NumberedName(const char* base, int index) { return std::string(base) + " " + std::to_string(index); }

}  // namespace zumishm

namespace {

constexpr uint32_t kShmConfigWaitMs = 60000;

// The output header is packed to keep the other process's layout, so its fields' type says
// nothing of their alignment, and a compiler may then turn an atomic access into a library call
// with a process-local lock. The frame counts do sit on 4-byte boundaries (checked here), so
// they are accessed as the aligned words they are, atomic across both processes.
static_assert(zumishm::kOutputHeadersAt % 4 == 0 && zumishm::kOutputHeaderSize % 4 == 0);
static_assert(offsetof(zumishm::VideoOutputHeader, writeCount) % 4 == 0);
static_assert(offsetof(zumishm::VideoOutputHeader, readCount) % 4 == 0);
int32_t* AlignedCount(int32_t* field) { return static_cast<int32_t*>(__builtin_assume_aligned(field, 4)); }

void ShmLog(const char* format, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0) {
    char text[512];
    std::snprintf(text, sizeof(text), format, a, b, c, d, e);
    zumiLog(text, 0);
}

}  // namespace

uint8_t* ZumiSharedMemoryService::View() const { return mapping_ ? mapping_->Data() : nullptr; }

bool ZumiSharedMemoryService::CreateSHM(int buffers) {
    if (buffers < 1 || buffers > 10) {
        ShmLog("ZumiSharedMemoryService::CreateSHM: Invalid value for the number of video buffers (%d).", buffers);
        return false;
    }
    std::string error;
    auto mapping = zplat::SharedMapping::Create(zumishm::kMappingName, zumishm::MappingSize(buffers), &error);
    if (!mapping) {
        // A mapping of another user (or one others may read) is never opened: the reader
        // would be whoever made it.
        zumiLog("ZumiSharedMemoryService::CreateSHM: CreateFileMapping failed (" + error + ")", 0);
        return false;
    }
    std::memset(mapping->Data(), 0, mapping->Size());
    mapping_ = std::move(mapping);
    header_ = reinterpret_cast<zumishm::GlobalHeader*>(mapping_->Data());
    header_->buffers = buffers;
    buffers_ = buffers;
    for (auto& o : outputs_) o = OutputState{};
    if (!InitVidEventsAndMutexes()) {
        zumiLog("ZumiSharedMemoryService::CreateSHM: Failed to initialize events and mutexes", 0);
        return false;
    }
    zumiLog("ZumiSharedMemoryService::CreateSHM: Shared memory initialized succesfully", 2);
    return true;
}

bool ZumiSharedMemoryService::InitVidEventsAndMutexes() {
    std::string error;
    auto event = [&](const std::string& name, int32_t* field) {
        auto e = zplat::SharedEvent::Create(name, &error);
        if (!e) return false;
        *field = e->Handle();
        otherEvents_.push_back(std::move(e));
        return true;
    };
    auto mutex = [&](const std::string& name, int32_t* field) {
        auto m = zplat::SharedMutex::Create(name, &error);
        if (!m) return false;
        *field = m->Handle();
        otherMutexes_.push_back(std::move(m));
        return true;
    };
    zumishm::AppArea* app = GetAppOutput();
    if (!event("Zumi App Written Event", &app->appWrittenEvent)) {
        ZUMI_ASSERT_MSG(false, "CreateEvent failed with GetLastError:%s", error.c_str());
        return false;
    }
    if (!mutex("Zumi App Rd Wr Mutex", &app->appRdWrMutex)) {
        ZUMI_ASSERT_MSG(false, "CreateMutex failed with GetLastError:%s", error.c_str());
        return false;
    }
    if (!mutex("Zumi VidInput ID Mutex", &header_->videoInputIdMutex)) {
        ZUMI_ASSERT_MSG(false, "CreateMutex failed with GetLastError:%s", error.c_str());
        return false;
    }
    for (int k = 0; k < zumishm::kInputs; ++k) {
        zumishm::VideoInput* input = GetVideoInput(k);
        if (!event(zumishm::NumberedName("Zumi VidInput Written Event", k), &input->frameWrittenEvent) ||
            !mutex(zumishm::NumberedName("Zumi VidInput Rd Wr Mutex", k), &input->readWriteMutex)) {
            ZUMI_ASSERT_MSG(false, "CreateEvent failed with GetLastError:%s", error.c_str());
            return false;
        }
    }
    for (int id = 0; id < zumishm::kOutputs; ++id) {
        zumishm::VideoOutputHeader* output = GetVideoOutputHeader(id);
        outputEvents_[id] = zplat::SharedEvent::Create(zumishm::NumberedName(zumishm::kVidWrittenEvent, id), &error);
        outputMutexes_[id] = zplat::SharedMutex::Create(zumishm::NumberedName(zumishm::kVidConfigMutex, id), &error);
        if (!outputEvents_[id] || !outputMutexes_[id]) {
            ZUMI_ASSERT_MSG(false, "CreateMutex failed with GetLastError:%s", error.c_str());
            return false;
        }
        output->frameWrittenEvent = outputEvents_[id]->Handle();
        output->configMutex = outputMutexes_[id]->Handle();
    }
    return true;
}

zumishm::VideoOutputHeader* ZumiSharedMemoryService::GetVideoOutputHeader(int id) {
    uint8_t* view = View();
    ZUMI_ASSERT(view);
    if (!view) return nullptr;
    if (id < 0 || id >= zumishm::kOutputs) {
        ShmLog("ZumiSharedMemoryService::GetVideoOutputHeader: Invalid id %d", id);
        return nullptr;
    }
    return reinterpret_cast<zumishm::VideoOutputHeader*>(view + zumishm::kOutputHeadersAt +
                                                         zumishm::kOutputHeaderSize * id);
}

zumishm::VideoInput* ZumiSharedMemoryService::GetVideoInput(int k) {
    uint8_t* view = View();
    ZUMI_ASSERT(view);
    if (!view) return nullptr;
    if (k < 0 || k >= zumishm::kInputs) {
        ShmLog("ZumiSharedMemoryService::GetVideoInput: Invalid id %d", k);
        return nullptr;
    }
    return reinterpret_cast<zumishm::VideoInput*>(view + zumishm::kInputsAt + zumishm::kInputSize * k);
}

zumishm::AppArea* ZumiSharedMemoryService::GetAppOutput() {
    uint8_t* view = View();
    ZUMI_ASSERT(view);
    return view ? reinterpret_cast<zumishm::AppArea*>(view + zumishm::kAppAreaAt) : nullptr;
}

bool ZumiSharedMemoryService::InitializeVideoOutput(const char* username, int* outId, int width, int height,
                                                   bool local) {
    const std::string name = username ? username : "";
    if (name.size() >= 256) {
        ZUMI_ASSERT_MSG(false, "Username too long");
        return false;
    }
    auto result = [&](int id, bool ok) {
        if (outId) *outId = id;
        return ok;
    };
    if (!View()) return result(-1, false);
    std::lock_guard<std::mutex> g(lock_);
    int chosen = -1;
    auto known = lastIdOfUser_.find(name);
    if (known != lastIdOfUser_.end() && GetVideoOutputHeader(known->second)->username[0] == '\0') {
        chosen = known->second;
    } else {
        int firstFree = -1;
        for (int id = 0; id < zumishm::kOutputs; ++id) {
            const zumishm::VideoOutputHeader* h = GetVideoOutputHeader(id);
            if (name == std::string(h->username, strnlen(h->username, sizeof(h->username)))) {
                chosen = id;
                break;
            }
            if (firstFree < 0 && h->username[0] == '\0') firstFree = id;
        }
        if (chosen < 0) chosen = firstFree;
    }
    if (chosen < 0) return result(-1, false);
    const int wait = outputMutexes_[chosen]->Lock(kShmConfigWaitMs);
    if (wait != 0) {
        zumiLog((ZumiFormat("ZumiSharedMemoryService::InitializeVideoOutput: Wait for ConfigMutex for id=%1% failed, "
                            "hr = %2$08x") %
                 chosen % wait)
                    .str(),
                0);
        return result(-1, false);
    }
    zumishm::VideoOutputHeader* h = GetVideoOutputHeader(chosen);
    std::memset(h->username, 0, sizeof(h->username));
    std::memcpy(h->username, name.data(), name.size());
    h->local = local ? 1 : 0;
    h->width = width;
    h->height = height;
    h->stopped = 0;
    h->writeCount = -1;
    h->readCount = -1;
    h->changeCounter += 1;
    outputs_[chosen] = OutputState{width, height, -1};
    outputMutexes_[chosen]->Unlock();
    zumiLog((ZumiFormat("ZumiSharedMemoryService::InitializeVideoOutput: Allocated SHM video output %1% for user %2%%3%") %
             chosen % name % (local ? " (local)" : ""))
                .str(),
            2);
    lastIdOfUser_[name] = chosen;
    return result(chosen, true);
}

bool ZumiSharedMemoryService::FreeVideoOutput(int id) {
    if (id < 0 || id >= zumishm::kOutputs) {
        ShmLog("ZumiSharedMemoryService::FreeVideoOutput: Invalid id %d.", id);
        return false;
    }
    if (!View()) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (outputMutexes_[id]->Lock(kShmConfigWaitMs) == 0) {
        zumishm::VideoOutputHeader* h = GetVideoOutputHeader(id);
        h->stopped = 1;
        std::memset(h->username, 0, sizeof(h->username));
        h->changeCounter += 1;
        outputMutexes_[id]->Unlock();
    }
    return true;
}

bool ZumiSharedMemoryService::CopyVideoFrameToOutput(int id, int width, int height, const uint8_t* data, bool flip) {
    if (id < 0 || id >= zumishm::kOutputs) {
        ShmLog("ZumiSharedMemoryService::CopyVideoFrameToOutput: Invalid id %d.", id);
        return false;
    }
    if (width > zumishm::kMaxWidth || height > zumishm::kMaxHeight || width <= 0 || height <= 0) {
        ShmLog("ZumiSharedMemoryService::CopyVideoFrameToOutput: Invalid width/height %d/%d for id %d.", width, height,
               id);
        return false;
    }
    zumishm::VideoOutputHeader* h = View() ? GetVideoOutputHeader(id) : nullptr;
    if (!h) {
        ShmLog("ZumiSharedMemoryService::CopyVideoFrameToOutput: Unable to access header.");
        return false;
    }
    OutputState& own = outputs_[id];
    if (width != own.width || height != own.height) {
        ShmLog("ZumiSharedMemoryService::CopyVideoFrameToOutput: Width/height (%d/%d) doesn't match (should be %d/%d).",
               width, height, own.width, own.height);
        return false;
    }
    const int n = buffers_;
    const int32_t written = own.written;
    // Frames not yet consumed, from the reader's count: one it cannot have reached (ahead of
    // the frames written, or further back than the ring) counts as a full ring.
    auto unread = [&] {
        const int64_t read = __atomic_load_n(AlignedCount(&h->readCount), __ATOMIC_ACQUIRE);
        const int64_t pending = static_cast<int64_t>(written) - read;
        return pending < 0 || pending > n ? static_cast<int64_t>(n) : pending;
    };
    if (unread() >= n) {
        if (n > 1) return false;
        SleepMs(singleBufferWaitMs_);
        if (unread() >= n) return false;
    }
    // Numbers run on past the int32 the header holds only after years of frames; the ring
    // restarts at buffer 0 then.
    const int32_t next = written == INT32_MAX ? 0 : written + 1;
    const int buffer = next % n;
    uint8_t* target = View() + zumishm::kBuffersAt + static_cast<size_t>(id * n + buffer) * zumishm::kBufferSize;
    const size_t row = static_cast<size_t>(width) * 3;
    if (!flip) {
        std::memcpy(target, data, row * height);
    } else {
        for (int y = 0; y < height; ++y) std::memcpy(target + row * y, data + row * (height - 1 - y), row);
    }
    own.written = next;
    // The count is published only after the pixels: the reader trusts what it counts.
    __atomic_store_n(AlignedCount(&h->writeCount), next, __ATOMIC_RELEASE);
    outputEvents_[id]->Set();
    return true;
}

void ZumiSharedMemoryService::OnStop() {
    header_ = nullptr;
    buffers_ = 0;
    mapping_.reset();
    for (auto& m : outputMutexes_) m.reset();
    for (auto& e : outputEvents_) e.reset();
    otherMutexes_.clear();
    otherEvents_.clear();
}
