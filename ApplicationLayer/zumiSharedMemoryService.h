#pragma once
// Video frames for another local program: one named mapping "Zumi Shared Memory" with eight
// video outputs (one per remote user's main feed), each a header and a ring of BGR frame
// buffers, plus the named events and mutexes the reader synchronises with. The reader
// stores the number of the last frame it consumed; the client writes the pixels first and
// the frame count after them, so the ring needs no lock. The reader can write any byte of
// the mapping, so the client keeps the buffer count, each output's size and frame count
// itself and only publishes them there; the read count is the one value it takes back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/SharedMemory.h"
#include "Tools/Service/ZumiService.h"

namespace zumishm {

constexpr int kOutputs = 8;
constexpr int kInputs = 4;
constexpr int kMaxWidth = 1280;
constexpr int kMaxHeight = 720;
constexpr size_t kGlobalHeaderSize = 264;
constexpr size_t kOutputHeaderSize = 544;
constexpr size_t kOutputHeadersAt = 264;
constexpr size_t kAppAreaAt = 4616;
constexpr size_t kInputsAt = 6296348;
constexpr size_t kInputSize = 2765072;
constexpr size_t kBuffersAt = 17356636;
constexpr size_t kBufferSize = 2764800;  // 1280 x 720 x 3

constexpr size_t MappingSize(int buffers) { return kBuffersAt + static_cast<size_t>(buffers) * kOutputs * kBufferSize; }

#pragma pack(push, 1)
struct GlobalHeader {
    int32_t buffers;
    int32_t videoInputIdMutex;
    uint8_t unused[256];
};
struct VideoOutputHeader {
    uint32_t changeCounter;
    uint8_t stopped;
    uint8_t local;
    char username[256];
    uint8_t padding[2];
    int32_t width;
    int32_t height;
    int32_t writeCount;
    int32_t readCount;
    int32_t configMutex;
    int32_t frameWrittenEvent;
    uint8_t unused[256];
};
struct AppArea {
    int32_t appWrittenEvent;
    int32_t appRdWrMutex;
};
struct VideoInput {
    uint8_t unused[264];
    int32_t readWriteMutex;
    int32_t frameWrittenEvent;
};
#pragma pack(pop)
static_assert(sizeof(GlobalHeader) == kGlobalHeaderSize);
static_assert(sizeof(VideoOutputHeader) == kOutputHeaderSize);
static_assert(kOutputHeadersAt + kOutputs * kOutputHeaderSize == kAppAreaAt);
static_assert(kInputsAt + kInputs * kInputSize == kBuffersAt);

// "%s %d": the base name, a blank, the index.
std::string NumberedName(const char* base, int index);

constexpr const char* kMappingName = "Zumi Shared Memory";
constexpr const char* kVidWrittenEvent = "Zumi Vid Written Event";
constexpr const char* kVidConfigMutex = "Zumi Vid Config Mutex";

}  // namespace zumishm

class ZumiSharedMemoryService : public ZumiService<ZumiSharedMemoryService> {
public:
    bool CreateSHM(int buffers);

    zumishm::VideoOutputHeader* GetVideoOutputHeader(int id);
    zumishm::VideoInput* GetVideoInput(int k);
    zumishm::AppArea* GetAppOutput();

    bool InitializeVideoOutput(const char* username, int* outId, int width, int height, bool local);
    bool FreeVideoOutput(int id);
    // Rows of exactly 3 x width bytes, top row first (with flip, the source's last row first).
    bool CopyVideoFrameToOutput(int id, int width, int height, const uint8_t* data, bool flip);

    // Tests: how long a single-buffer output waits once for the reader (33 ms).
    void SetSingleBufferWaitForTesting(uint32_t ms) { singleBufferWaitMs_ = ms; }

protected:
    void OnStop() override;

private:
    friend class ZumiService<ZumiSharedMemoryService>;
    ZumiSharedMemoryService() = default;
    bool InitVidEventsAndMutexes();
    uint8_t* View() const;

    std::unique_ptr<zplat::SharedMapping> mapping_;
    zumishm::GlobalHeader* header_ = nullptr;
    std::mutex lock_;
    std::map<std::string, int> lastIdOfUser_;
    std::unique_ptr<zplat::SharedMutex> outputMutexes_[zumishm::kOutputs];
    std::unique_ptr<zplat::SharedEvent> outputEvents_[zumishm::kOutputs];
    // The objects no client code touches after creation; kept open so the names exist.
    std::vector<std::unique_ptr<zplat::SharedMutex>> otherMutexes_;
    std::vector<std::unique_ptr<zplat::SharedEvent>> otherEvents_;
    uint32_t singleBufferWaitMs_ = 33;
    // What the mapping shows the reader, as the client set it.
    int buffers_ = 0;
    struct OutputState {
        int width = 0, height = 0;
        int32_t written = -1;  // number of the last frame written
    };
    OutputState outputs_[zumishm::kOutputs];
};
