#pragma once
// The unit of captured video: planes of pixel memory owned elsewhere, described by a format
// (width, height, pixel layout), with the conversions and the scaling the capture side needs.
#include <cstdint>
#include <memory>
#include <vector>

namespace cv {
class Mat;
}

// Pixel layouts. 10 (MJPG) and 11 (any other device format) name camera formats that have
// no plane layout; 12 and 13 exist for screen capture only.
enum EColorFormat : int32_t {
    RGB24 = 0,  // B, G, R; rows padded to 4 bytes
    BGRA = 1,
    RGBA = 2,
    YUY2 = 3,  // packed 4:2:2, Y0 U Y1 V
    UYVY = 4,  // packed 4:2:2, U Y0 V Y1
    IYUV = 5,  // I420: Y, U, V
    YV12 = 6,  // Y, V, U
    I444 = 7,
    MJPG = 10,
    OtherFormat = 11,
    RGB565 = 12,
    RGB32 = 13,
};

class ZumiMediaFormat {
public:
    virtual ~ZumiMediaFormat() = default;
    // A heap copy of the same dynamic type, owned by the caller.
    virtual ZumiMediaFormat* Clone() const = 0;
};

class ZumiVideoFormat : public ZumiMediaFormat {
public:
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t ColorSpace = 0;

    ZumiVideoFormat* Clone() const override { return new ZumiVideoFormat(*this); }
    // Row strides, one per plane, for this format's width and the colour space given.
    virtual std::vector<int32_t> GetStrides(int32_t colorSpace) const { return ComputeStrides(Width, colorSpace); }
    // Throws std::logic_error "ZumiVideoFormat unsupported format" above I444.
    static std::vector<int32_t> ComputeStrides(int32_t width, int32_t colorSpace);
};

// Screen-capture frames: also the 16- and 32-bit bitmap layouts.
class ZumiAppshareFormat : public ZumiVideoFormat {
public:
    ZumiAppshareFormat* Clone() const override { return new ZumiAppshareFormat(*this); }
    std::vector<int32_t> GetStrides(int32_t colorSpace) const override;
};

struct PlaneInfo {
    uint8_t* Data = nullptr;  // first byte of the first row as read
    int32_t Size = 0;         // bytes covered by the plane
    int32_t Stride = 0;       // negative: rows run upwards from Data
};

class ZumiMediaSample {
public:
    ZumiMediaSample() = default;
    ZumiMediaSample(const ZumiMediaSample&) = delete;
    ZumiMediaSample& operator=(const ZumiMediaSample&) = delete;
    virtual ~ZumiMediaSample();

    uint32_t Timestamp = 0;  // ms
    std::vector<PlaneInfo> Planes;
    bool OwnsData = false;          // planes allocated with malloc and freed here
    bool SingleAllocation = false;  // with OwnsData: one allocation starting at plane 0
    ZumiMediaFormat* Format = nullptr;
    bool OwnsFormat = false;
    // Holds the planes' memory unchanged for whoever keeps the picture past the delivery (the
    // encoder reads it after the call that brought it has returned); empty when the memory is
    // only lent for the call. Setting planes lets go of it: it keeps these planes, no others.
    std::shared_ptr<const void> PlanesKeeper;

    void ReleaseData();
    // One plane per position of three parallel lists; the memory stays the caller's.
    void SetData(std::vector<uint8_t*> data, std::vector<int32_t> sizes, std::vector<int32_t> strides);
    void SetPlane(uint8_t* data, int32_t size, int32_t stride);
    void SetPlanes(std::vector<PlaneInfo> planes);
    // Bytes of the leading run of planes that follow each other in memory.
    int32_t ContiguousSize() const;
    std::vector<uint8_t*> GetPlanePointers() const;
    std::vector<int32_t> GetPlaneStrides() const;
};

class ZumiVideoSample : public ZumiMediaSample {
public:
    ZumiVideoSample();
    // Shares the other sample's planes and format, owning neither; BottomUp starts false.
    ZumiVideoSample(const ZumiVideoSample& other);

    bool BottomUp = false;

    ZumiVideoFormat* VideoFormat() const { return static_cast<ZumiVideoFormat*>(Format); }

    static std::vector<PlaneInfo> GeneratePlaneInfo(uint8_t* data, int32_t size, int32_t colorSpace, int32_t width,
                                                    int32_t height);
    std::vector<PlaneInfo> GeneratePlaneInfo(uint8_t* data, int32_t size) const;

    // Scales into caller planes of the same colour space; the sample itself is unchanged.
    void Resize(int32_t newWidth, int32_t newHeight, const std::vector<PlaneInfo>& destination) const;
    void ConvertToBGR(uint8_t* destination, int32_t stride) const;
    void ConvertToBGRA(uint8_t* destination, int32_t stride) const;
    void ConvertToIYUV(const std::vector<PlaneInfo>& destination) const;

    // Whether every plane the colour space needs is there and holds its rows; a failed
    // check is logged and leaves everything unwritten.
    bool HasPlanesOfItsFormat(const char* operation) const;
};

class ZumiAppshareSample : public ZumiVideoSample {
public:
    ZumiAppshareSample();
};

// A view of the sample's memory (or, for chroma planes apart, a merged copy).
cv::Mat GetCVMat(const ZumiVideoSample& sample);
