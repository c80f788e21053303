#pragma once
// A feed's frames into a shared-memory video output. Received samples are planar YUV: each
// is converted to BGR rows of exactly 3 x width bytes. The output is taken at the first
// sample (and taken anew when the size changes) and given back by Uninitialize.
#include <cstdint>
#include <string>
#include <vector>

#include "MediaService/Inputs/zumiMediaInput.h"

class ZumiVideoSHM : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    explicit ZumiVideoSHM(bool isLocal);
    ~ZumiVideoSHM() override = default;

    void SetUsername(std::string name);
    bool Initialize(const ZumiMediaFormat* format);
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>* source, ZumiVideoSample& sample) override;
    void Uninitialize();
    int Id() const { return SHMId; }

private:
    bool Allocate(int width, int height);

    std::string Username;
    const bool IsLocal;
    int SHMId = -1;
    int width_ = 0, height_ = 0;
    bool oversizeLogged_ = false;
    std::vector<uint8_t> bgr_;
};
