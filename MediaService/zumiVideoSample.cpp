/*
 * Describes picture memory as planes plus a format, and scales or converts it through OpenCV and
 * libyuv. The helpers at the top turn a colour space into row bytes, row counts and strides, and a
 * stride of 0 is resolved there to the layout's natural one. The scaling and conversion methods
 * check the planes against the format first, then write into memory the caller provides. OpenCV
 * serves the packed RGB layouts with rows running downwards, while libyuv takes the YUV layouts.
 * Setting planes first frees what the sample owned, so a sample filled that way only borrows its
 * pixels.
 */
#include "MediaService/zumiVideoSample.h"

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Half a dimension rounded up, as the chroma planes of 4:2:0 need it.
int32_t sampleHalfUp(int32_t v) { return static_cast<int32_t>(std::ceil(static_cast<float>(v) * 0.5f)); }

// Bytes of one row of pixels of plane `plane` (not its stride).
int32_t sampleRowBytes(int32_t colorSpace, int32_t width, size_t plane) {
    // Padding is left out: an RGB24 row of width 5 is 15 bytes here, while its natural stride is
    // 16. The size check needs both numbers, since the last row may end without its padding.
    switch (colorSpace) {
        case RGB24:
            return 3 * width;
        case BGRA:
        case RGBA:
            return 4 * width;
        case YUY2:
        case UYVY:
            return 2 * width;
        case IYUV:
        case YV12:
            return plane == 0 ? width : sampleHalfUp(width);
        case I444:
            return width;
        default:
            // An unknown layout gives 0, which would let any stride pass as wide enough, so
            // HasPlanesOfItsFormat rejects such layouts before asking.
            return 0;
    }
}

// Only the chroma planes of 4:2:0 have fewer rows, rounded up: for height 5, plane 0 has 5 rows
// and planes 1 and 2 have 3. I444 chroma keeps the full height.
int32_t sampleRows(int32_t colorSpace, int32_t height, size_t plane) {
    return (colorSpace == IYUV || colorSpace == YV12) && plane != 0 ? sampleHalfUp(height) : height;
}

// Relies on the enum order: IYUV, YV12 and I444 are the consecutive values 5 to 7. A new layout
// placed among them would be counted as three planes.
size_t samplePlaneCount(int32_t colorSpace) { return colorSpace >= IYUV && colorSpace <= I444 ? 3 : 1; }

// A stride of 0 (as the generated plane lists of packed formats carry) means the format's own.
int32_t sampleStride(const ZumiVideoSample& s, size_t plane) {
    // The plane index must exist in Planes, as it is not checked here. An explicit stride is
    // returned with its sign, so a negative one still tells libyuv to walk upwards.
    const PlaneInfo& p = s.Planes[plane];
    if (p.Stride != 0) return p.Stride;
    const auto* f = s.VideoFormat();
    const auto strides = ZumiVideoFormat::ComputeStrides(f->Width, f->ColorSpace);
    return plane < strides.size() ? strides[plane] : 0;
}

// OpenCV views cannot walk rows upwards; libyuv can.
bool sampleRowsDownwards(const ZumiVideoSample& s, const char* operation) {
    // A stride of 0 passes, because the natural strides that replace it are positive for a
    // positive width.
    for (size_t i = 0; i < s.Planes.size(); ++i)
        if (s.Planes[i].Stride < 0) {
            zumiLog(std::string(operation) + ": rows stored upwards are not taken here", 0);
            return false;
        }
    return true;
}

// The matrix borrows the plane's memory and copies nothing, so it must not outlive the pixels. The
// stride loses its sign here, which is why callers first turn away samples whose rows run upwards.
cv::Mat sampleView(const ZumiVideoSample& s, size_t plane, int type) {
    const auto* f = s.VideoFormat();
    return cv::Mat(sampleRows(f->ColorSpace, f->Height, plane), f->Width, type, s.Planes[plane].Data,
                   static_cast<size_t>(std::abs(sampleStride(s, plane))));
}

// A destination plane's stride, 0 taken as the natural one of its layout.
int32_t sampleDestStride(const PlaneInfo& p, int32_t colorSpace, int32_t width, size_t plane) {
    if (p.Stride != 0) return p.Stride;
    const auto strides = ZumiVideoFormat::ComputeStrides(width, colorSpace);
    return plane < strides.size() ? strides[plane] : 0;
}

}  // namespace

// RGB24 rows are rounded up to a multiple of 4 bytes: width 5 gives (15 + 3) & ~3 = 16, and width
// 4 stays at 12. The other layouts are unpadded. The list has one entry per plane, so its length
// also tells callers which plane indexes are valid.
std::vector<int32_t> ZumiVideoFormat::ComputeStrides(int32_t width, int32_t colorSpace) {
    switch (colorSpace) {
        case RGB24:
            return {(3 * width + 3) & ~3};
        case BGRA:
        case RGBA:
            return {4 * width};
        case YUY2:
        case UYVY:
            return {2 * width};
        case IYUV:
        case YV12:
            return {width, sampleHalfUp(width), sampleHalfUp(width)};
        case I444:
            return {width, width, width};
        default:
            throw std::logic_error("ZumiVideoFormat unsupported format");
    }
}

// The 16-bit layouts round the width up to an even number of pixels before doubling it: width 5
// gives 6 * 2 = 12 bytes. Layouts not listed here go to the base method, which throws for those
// without strides.
std::vector<int32_t> ZumiAppshareFormat::GetStrides(int32_t colorSpace) const {
    switch (colorSpace) {
        case RGB24:
            return {(3 * Width + 3) & ~3};
        case OtherFormat:
        case RGB565:
            return {((Width + 1) & ~1) * 2};
        case RGB32:
            return {4 * Width};
        default:
            return ZumiVideoFormat::GetStrides(colorSpace);
    }
}

// The format is deleted only by the sample that owns it. A copied sample points at its source's
// format and must leave it alone, or the same object would be deleted twice.
ZumiMediaSample::~ZumiMediaSample() {
    ReleaseData();
    if (OwnsFormat) delete Format;
}

// With SingleAllocation the later planes point into the block that starts at plane 0, so only that
// pointer may go to free. Clearing OwnsData and Planes makes a second call harmless, which matters
// because the setters and the destructor both call this. PlanesKeeper is not touched here; the
// setters reset it themselves.
void ZumiMediaSample::ReleaseData() {
    if (OwnsData) {
        if (SingleAllocation) {
            if (!Planes.empty()) std::free(Planes[0].Data);
        } else {
            for (auto& p : Planes) std::free(p.Data);
        }
        OwnsData = false;
    }
    Planes.clear();
}

// Lists of different lengths are logged and the sample keeps the planes it had, since the check
// comes before anything is released.
void ZumiMediaSample::SetData(std::vector<uint8_t*> data, std::vector<int32_t> sizes, std::vector<int32_t> strides) {
    if (data.size() != sizes.size() || data.size() != strides.size()) {
        zumiLog((ZumiFormat("[ZumiMediaSample::SetData] Inconsistent data sizes %1% %2% %3%") % data.size() %
                 sizes.size() % strides.size())
                    .str(),
                0);
        return;
    }
    // Old memory goes before the new planes are added, because ReleaseData clears Planes. It also
    // leaves OwnsData false, so the pointers added below are never freed by this sample unless
    // someone sets the flag afterwards.
    ReleaseData();
    PlanesKeeper.reset();
    for (size_t i = 0; i < data.size(); ++i) Planes.push_back({data[i], sizes[i], strides[i]});
}

void ZumiMediaSample::SetPlane(uint8_t* data, int32_t size, int32_t stride) {
    ReleaseData();
    PlanesKeeper.reset();
    Planes.push_back({data, size, stride});
}

// The list arrives by value, so it survives ReleaseData clearing Planes even when it was built
// from them. The pixels it points to must not belong to this sample, since owned memory is freed
// before the list is stored.
void ZumiMediaSample::SetPlanes(std::vector<PlaneInfo> planes) {
    ReleaseData();
    PlanesKeeper.reset();
    Planes = std::move(planes);
}

// A 4x4 IYUV picture laid out by GeneratePlaneInfo has planes of 16, 4 and 4 bytes back to back,
// so the result is 24. The run ends at the first plane that does not start exactly where the one
// before it ends; with a gap after luma the result would be 16.
int32_t ZumiMediaSample::ContiguousSize() const {
    if (Planes.empty()) return 0;
    int64_t total = Planes[0].Size;
    for (size_t i = 1; i < Planes.size(); ++i) {
        if (Planes[i].Data != Planes[i - 1].Data + Planes[i - 1].Size) break;
        total += Planes[i].Size;
    }
    return static_cast<int32_t>(total);
}

std::vector<uint8_t*> ZumiMediaSample::GetPlanePointers() const {
    std::vector<uint8_t*> out;
    for (const auto& p : Planes) out.push_back(p.Data);
    return out;
}

// Strides are passed on as stored: a 0 stays 0 and is not replaced by the layout's natural stride.
std::vector<int32_t> ZumiMediaSample::GetPlaneStrides() const {
    std::vector<int32_t> out;
    for (const auto& p : Planes) out.push_back(p.Stride);
    return out;
}

// A sample starts with a format of its own, so callers can fill in width, height and colour space
// through VideoFormat() right away.
ZumiVideoSample::ZumiVideoSample() {
    Format = new ZumiVideoFormat();
    OwnsFormat = true;
}

// The base part is default-constructed, so OwnsData stays false and the pixels are not freed
// twice. The source must outlive the copy because its format is only borrowed. The pixels stay
// valid beyond the source only if PlanesKeeper holds them.
ZumiVideoSample::ZumiVideoSample(const ZumiVideoSample& other) {
    ZUMI_ASSERT(other.Format);
    Timestamp = other.Timestamp;
    Planes = other.Planes;
    PlanesKeeper = other.PlanesKeeper;
    Format = other.Format;
    OwnsFormat = false;
}

// The base constructor has already allocated a plain video format. It is replaced so that virtual
// calls such as GetStrides and Clone reach the screen-capture version.
ZumiAppshareSample::ZumiAppshareSample() {
    delete Format;
    Format = new ZumiAppshareFormat();
    OwnsFormat = true;
    BottomUp = true;
}

// Lays planes over one block without touching its bytes. For 4:2:0 and I444 the size argument is
// unused, so the caller must supply a block large enough. At 5x3 in IYUV, luma takes 15 bytes and
// each chroma plane 2 rows of 3, so 27 in total. Layouts without strides throw in ComputeStrides.
std::vector<PlaneInfo> ZumiVideoSample::GeneratePlaneInfo(uint8_t* data, int32_t size, int32_t colorSpace,
                                                          int32_t width, int32_t height) {
    const std::vector<int32_t> strides = ZumiVideoFormat::ComputeStrides(width, colorSpace);
    switch (colorSpace) {
        case IYUV:
        case YV12: {
            const int32_t k = sampleHalfUp(height);
            // Luma keeps a stride of 0, which the stride helpers read as the width. Code that uses
            // the field directly must fill it in first. The names u and v below are positions
            // only: in YV12 the second plane holds V.
            PlaneInfo y{data, width * height, 0};
            PlaneInfo u{data + width * height, k * strides[1], strides[1]};
            PlaneInfo v{u.Data + k * strides[1], k * strides[2], strides[2]};
            return {y, u, v};
        }
        case I444: {
            PlaneInfo y{data, width * height, width};
            PlaneInfo u{data + width * height, height * width, width};
            PlaneInfo v{u.Data + height * width, height * width, width};
            return {y, u, v};
        }
        default:
            return {{data, size, 0}};
    }
}

// Uses the sample's current format, so width, height and colour space must be set before the call.
// The planes are returned, not attached; SetPlanes does that.
std::vector<PlaneInfo> ZumiVideoSample::GeneratePlaneInfo(uint8_t* data, int32_t size) const {
    const auto* f = VideoFormat();
    return GeneratePlaneInfo(data, size, f->ColorSpace, f->Width, f->Height);
}

// The range test comes first because it keeps unknown layouts away from ComputeStrides, which
// would throw. True is also returned when the number of planes is wrong, so code that indexes
// several planes has to compare the count as well.
bool ZumiVideoSample::HasPlanesOfItsFormat(const char* operation) const {
    const auto* f = VideoFormat();
    if (!f || f->ColorSpace < RGB24 || f->ColorSpace > I444 || f->Width <= 0 || f->Height <= 0) {
        zumiLog(std::string(operation) + ": no image of a known layout", 0);
        return false;
    }
    const size_t n = samplePlaneCount(f->ColorSpace);
    if (Planes.size() != n) return true;  // the callers log their own plane-count message
    for (size_t i = 0; i < n; ++i) {
        // The last row needs no padding: RGB24 at 5x3 has stride 16 and row 15, so 2 * 16 + 15 =
        // 47 bytes are enough, not 48. The products are 64-bit, so large dimensions do not wrap.
        // The absolute stride lets upward rows pass the same test.
        const int64_t row = sampleRowBytes(f->ColorSpace, f->Width, i);
        const int64_t stride = std::abs(static_cast<int64_t>(sampleStride(*this, i)));
        const int64_t need = (sampleRows(f->ColorSpace, f->Height, i) - 1) * stride + row;
        if (!Planes[i].Data || stride < row || Planes[i].Size < need) {
            zumiLog((ZumiFormat("%1%: plane %2% holds %3% bytes, %4% needed") % operation % i % Planes[i].Size % need)
                        .str(),
                    0);
            return false;
        }
    }
    return true;
}

// The outcome is not returned: a refused request is logged or asserted and the destination stays
// as it was. I444 is turned away before the planes are looked at.
void ZumiVideoSample::Resize(int32_t newWidth, int32_t newHeight, const std::vector<PlaneInfo>& destination) const {
    const auto* f = VideoFormat();
    if (Planes.empty()) {
        zumiLog("ZumiVideoSample::Resize trying to resize empty data", 0);
        return;
    }
    if (f->ColorSpace > YV12) {
        ZUMI_ASSERT(false);
        return;
    }
    if (newWidth <= 0 || newHeight <= 0 || !HasPlanesOfItsFormat("ZumiVideoSample::Resize")) return;
    switch (f->ColorSpace) {
        case RGB24:
        case BGRA:
        case RGBA: {
            const bool rgb = f->ColorSpace == RGB24;
            if (Planes.size() != 1 || destination.size() != 1) {
                zumiLog(rgb ? "ZumiVideoSample::Resize wrong number of planes for RGB24"
                            : "ZumiVideoSample::Resize wrong number of planes for ARGB",
                        0);
                return;
            }
            // The whole last row with its padding must fit here, stricter than the check on the
            // source. For RGB24 at a new width of 5 and height of 3, the natural stride is 16, so
            // 48 bytes are needed.
            const int32_t rowBytes = (rgb ? 3 : 4) * newWidth;
            const int64_t dstStride = sampleDestStride(destination[0], f->ColorSpace, newWidth, 0);
            if (static_cast<int64_t>(destination[0].Size) < newHeight * dstStride || dstStride < rowBytes) {
                zumiLog(rgb ? "ZumiVideoSample::Resize RGB24 destination buffer too small"
                            : "ZumiVideoSample::Resize ARGB destination buffer too small",
                        0);
                return;
            }
            if (!sampleRowsDownwards(*this, "ZumiVideoSample::Resize") || dstStride < 0) return;
            const int type = rgb ? CV_8UC3 : CV_8UC4;
            // The matrix wraps the caller's memory. Its size and type already match what
            // cv::resize produces, so OpenCV writes in place; with a mismatch it would allocate
            // its own memory and the caller would get nothing.
            cv::Mat dst(newHeight, newWidth, type, destination[0].Data, static_cast<size_t>(dstStride));
            cv::resize(sampleView(*this, 0, type), dst, dst.size(), 0, 0, cv::INTER_LINEAR);
            return;
        }
        case YUY2:
        case UYVY: {
            if (Planes.size() != 1 || destination.size() != 1) {
                zumiLog("ZumiVideoSample::Resize wrong number of planes for YUY2 / UYVY", 0);
                return;
            }
            if (static_cast<int64_t>(destination[0].Size) <
                std::abs(static_cast<int64_t>(newHeight) * destination[0].Stride))
                zumiLog("ZumiVideoSample::Resize YVY destination buffer too small", 0);
            else
                zumiLog("ZumiVideoSample::Resize scaling YUY2 / UYVY not implmented", 0);
            return;
        }
        default: {  // IYUV, YV12
            if (Planes.size() != 3 || destination.size() != 3) {
                zumiLog("ZumiVideoSample::Resize wrong number of planes for IYUV / YV12", 0);
                return;
            }
            // Chroma is rounded up like the source's: a new size of 5x3 needs 3x2 chroma planes.
            // With natural strides that is 15 bytes of luma and 6 for each chroma plane.
            const int32_t cw = sampleHalfUp(newWidth), ch = sampleHalfUp(newHeight);
            const int32_t need[3] = {newHeight, ch, ch};
            const int32_t row[3] = {newWidth, cw, cw};
            int32_t ds[3];
            for (size_t i = 0; i < 3; ++i) {
                ds[i] = sampleDestStride(destination[i], f->ColorSpace, newWidth, i);
                if (std::abs(ds[i]) < row[i] || destination[i].Size < (need[i] - 1) * std::abs(ds[i]) + row[i]) {
                    zumiLog("ZumiVideoSample::Resize IYUV / YV12 destination buffer too small", 0);
                    return;
                }
            }
            // Planes are passed by position, with no swap for YV12. Source and destination share
            // the same order and both chroma planes are scaled alike, so V simply stays in the
            // second place.
            libyuv::I420Scale(Planes[0].Data, sampleStride(*this, 0), Planes[1].Data, sampleStride(*this, 1),
                              Planes[2].Data, sampleStride(*this, 2), f->Width, f->Height, destination[0].Data,
                              ds[0], destination[1].Data, ds[1], destination[2].Data, ds[2], newWidth, newHeight,
                              libyuv::kFilterBox);
        }
    }
}

// The shape of the result depends on the layout. Packed pixels give height by width with 2, 3 or 4
// channels, contiguous planar data gives one taller single-channel matrix, and separate I444
// planes give three channels. Except for merged copies, the matrix borrows the sample's pixels and
// is valid only as long as they are.
cv::Mat GetCVMat(const ZumiVideoSample& sample) {
    const auto* f = sample.VideoFormat();
    if (!f || f->ColorSpace < RGB24 || f->ColorSpace > I444) {
        ZUMI_ASSERT(false && "trying to get cv mat from invalid colorspace");
        return {};
    }
    if (!sampleRowsDownwards(sample, "GetCVMat")) return {};
    const int32_t w = f->Width, h = f->Height;
    // Without planes the matrix still has its dimensions but a null data pointer, so callers test
    // empty() before reading. Packed layouts get no size check here; ConvertToBGR and
    // ConvertToBGRA run theirs beforehand.
    auto packed = [&](int type) {
        if (sample.Planes.empty()) return cv::Mat(h, w, type, static_cast<void*>(nullptr));
        return sampleView(sample, 0, type);
    };
    switch (f->ColorSpace) {
        case RGB24:
            return packed(CV_8UC3);
        case BGRA:
        case RGBA:
            return packed(CV_8UC4);
        case YUY2:
        case UYVY:
            return packed(CV_8UC2);
        default:
            break;
    }
    if (sample.Planes.size() != 3 || !sample.HasPlanesOfItsFormat("GetCVMat")) {
        ZUMI_ASSERT(false && "GetCVMat Invalid image data");
        return {};
    }
    const auto& p = sample.Planes;
    if (f->ColorSpace == I444) {
        // Planes exactly width * height apart can be seen as one matrix of 3 * height rows without
        // copying. Otherwise merge allocates a new three-channel picture that no longer depends on
        // the sample's memory.
        if (p[1].Data == p[0].Data + w * h && p[2].Data == p[1].Data + w * h)
            return cv::Mat(3 * h, w, CV_8UC1, p[0].Data);
        std::vector<cv::Mat> channels = {sampleView(sample, 0, CV_8UC1), sampleView(sample, 1, CV_8UC1),
                                         sampleView(sample, 2, CV_8UC1)};
        cv::Mat out;
        cv::merge(channels, out);
        return out;
    }
    // For 4x4 the chroma step is 4 bytes, so U must start 16 bytes after Y and V 4 bytes after U;
    // the view then has 6 rows of 4.
    const int32_t quarter = static_cast<int32_t>(std::ceil(static_cast<double>(w) * h / 4.0));
    if (p[1].Data == p[0].Data + w * h && p[2].Data == p[1].Data + quarter)
        return cv::Mat(static_cast<int>(std::ceil(1.5 * h)), w, CV_8UC1, p[0].Data);
    cv::Mat u, v;
    cv::resize(sampleView(sample, 1, CV_8UC1), u, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    cv::resize(sampleView(sample, 2, CV_8UC1), v, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    std::vector<cv::Mat> channels = {sampleView(sample, 0, CV_8UC1), u, v};
    cv::Mat out;
    cv::merge(channels, out);
    return out;
}

// The destination's length is not passed in, so the caller must provide height rows of the given
// stride. Output bytes are in the order B, G, R.
void ZumiVideoSample::ConvertToBGR(uint8_t* destination, int32_t stride) const {
    const auto* f = VideoFormat();
    if (Planes.empty()) return;
    if (f->ColorSpace > YV12) {
        ZUMI_ASSERT(false);
        return;
    }
    if (!destination || !HasPlanesOfItsFormat("ZumiVideoSample::ConvertToBGR")) return;
    const int32_t w = f->Width, h = f->Height;
    const bool viaOpenCv = f->ColorSpace == RGB24 || f->ColorSpace == BGRA || f->ColorSpace == RGBA;
    if (viaOpenCv && (!sampleRowsDownwards(*this, "ZumiVideoSample::ConvertToBGR") || stride < 3 * w)) return;
    cv::Mat dst;
    // The header over the destination already has the final size and type, so copyTo and cvtColor
    // fill the caller's memory instead of allocating. It stays empty on the libyuv paths, which
    // write through the raw pointer.
    if (viaOpenCv) dst = cv::Mat(h, w, CV_8UC3, destination, static_cast<size_t>(stride));
    switch (f->ColorSpace) {
        case RGB24:
            GetCVMat(*this).copyTo(dst);
            return;
        case BGRA:
            cv::cvtColor(GetCVMat(*this), dst, cv::COLOR_BGRA2BGR);
            return;
        case RGBA:
            cv::cvtColor(GetCVMat(*this), dst, cv::COLOR_RGBA2BGR);
            return;
        case YUY2:
        case UYVY: {
            const bool yuy2 = f->ColorSpace == YUY2;
            if (Planes.size() != 1) {
                zumiLog(yuy2 ? "ZumiVideoSample unable to convert multiple planes from YUY2 to RGB24"
                             : "ZumiVideoSample unable to convert multiple planes from UYVY to RGB24",
                        0);
                return;
            }
            // The conversion goes through a temporary 4-byte picture, which costs 1,228,800 bytes
            // at 640x480 for the length of the call.
            std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
            if (yuy2)
                libyuv::YUY2ToARGB(Planes[0].Data, sampleStride(*this, 0), argb.data(), 4 * w, w, h);
            else
                libyuv::UYVYToARGB(Planes[0].Data, sampleStride(*this, 0), argb.data(), 4 * w, w, h);
            libyuv::ARGBToRGB24(argb.data(), 4 * w, destination, stride, w, h);
            return;
        }
        default: {  // IYUV, YV12
            const bool iyuv = f->ColorSpace == IYUV;
            if (Planes.size() != 3) {
                zumiLog(iyuv ? "ZumiVideoSample unable to convert multiple planes from IYUV to RGB24"
                             : "ZumiVideoSample unable to convert multiple planes from YV12 to RGB24",
                        0);
                return;
            }
            // YV12 stores V before U, so the indexes are swapped. Without this, red and blue tints
            // would trade places.
            const size_t u = iyuv ? 1 : 2, v = iyuv ? 2 : 1;
            libyuv::I420ToRGB24(Planes[0].Data, sampleStride(*this, 0), Planes[u].Data, sampleStride(*this, u),
                                Planes[v].Data, sampleStride(*this, v), destination, stride, w, h);
        }
    }
}

void ZumiVideoSample::ConvertToBGRA(uint8_t* destination, int32_t stride) const {
    const auto* f = VideoFormat();
    if (Planes.empty()) return;
    const int32_t cs = f->ColorSpace;
    // RGBA and I444 have no path here. Excluding I444 also makes the plane count below simple: 3
    // for the two 4:2:0 layouts, 1 for the rest.
    if (cs == RGBA || cs < RGB24 || cs > YV12) {
        ZUMI_ASSERT(false);
        return;
    }
    if (!destination || !HasPlanesOfItsFormat("ZumiVideoSample::ConvertToBGRA")) return;
    const int32_t w = f->Width, h = f->Height;
    const size_t needed = cs == IYUV || cs == YV12 ? 3 : 1;
    if (Planes.size() != needed) {
        zumiLog("ZumiVideoSample::ConvertToBGRA wrong number of planes", 0);
        return;
    }
    switch (cs) {
        case RGB24:
            libyuv::RGB24ToARGB(Planes[0].Data, sampleStride(*this, 0), destination, stride, w, h);
            return;
        case BGRA: {
            // The layout is already the wanted one, so rows are copied with their alpha unchanged.
            // The view cannot follow upward rows, and a stride under 4 * width would make rows
            // overlap.
            if (!sampleRowsDownwards(*this, "ZumiVideoSample::ConvertToBGRA") || stride < 4 * w) return;
            cv::Mat dst(h, w, CV_8UC4, destination, static_cast<size_t>(stride));
            GetCVMat(*this).copyTo(dst);
            return;
        }
        case YUY2:
            libyuv::YUY2ToARGB(Planes[0].Data, sampleStride(*this, 0), destination, stride, w, h);
            return;
        case UYVY:
            libyuv::UYVYToARGB(Planes[0].Data, sampleStride(*this, 0), destination, stride, w, h);
            return;
        default: {
            const size_t u = cs == IYUV ? 1 : 2, v = cs == IYUV ? 2 : 1;
            libyuv::I420ToARGB(Planes[0].Data, sampleStride(*this, 0), Planes[u].Data, sampleStride(*this, u),
                               Planes[v].Data, sampleStride(*this, v), destination, stride, w, h);
        }
    }
}

// Destination sizes are checked before the source, and nothing is written until both have passed.
// At 5x3 with natural strides the planes need 15, 6 and 6 bytes. The chroma strides may be
// negative, as their sizes are compared by absolute value.
void ZumiVideoSample::ConvertToIYUV(const std::vector<PlaneInfo>& destination) const {
    const auto* f = VideoFormat();
    if (destination.size() != 3) {
        zumiLog("ZumiVideoSample failed to convert to IYUV. destination plane mismatched", 0);
        return;
    }
    const int32_t w = f->Width, h = f->Height, ch = sampleHalfUp(h);
    const int32_t sy = sampleDestStride(destination[0], IYUV, w, 0), su = sampleDestStride(destination[1], IYUV, w, 1),
                  sv = sampleDestStride(destination[2], IYUV, w, 2);
    if (destination[0].Size < static_cast<int64_t>(h) * sy) {
        zumiLog("ZumiVideoSample failed to convert to IYUV. destination y buffer size is too small", 0);
        return;
    }
    if (destination[1].Size < std::abs(static_cast<int64_t>(ch) * su)) {
        zumiLog("ZumiVideoSample failed to convert to IYUV. destination u buffer size is too small", 0);
        return;
    }
    if (destination[2].Size < std::abs(static_cast<int64_t>(ch) * sv)) {
        zumiLog("ZumiVideoSample failed to convert to IYUV. destination v buffer size is too small", 0);
        return;
    }
    const int32_t cs = f->ColorSpace;
    if (cs != RGB24 && cs != BGRA && cs != RGBA && cs != YUY2 && cs != UYVY && cs != IYUV && cs != YV12) {
        ZUMI_ASSERT(false);
        return;
    }
    // The count is compared first because HasPlanesOfItsFormat lets a wrong number of planes
    // through, and the calls below index up to plane 2.
    if (Planes.size() != samplePlaneCount(cs) || !HasPlanesOfItsFormat("ZumiVideoSample::ConvertToIYUV")) return;
    auto* y = destination[0].Data;
    auto* u = destination[1].Data;
    auto* v = destination[2].Data;
    switch (cs) {
        case RGB24: libyuv::RGB24ToI420(Planes[0].Data, sampleStride(*this, 0), y, sy, u, su, v, sv, w, h); return;
        // libyuv names its formats by the 32-bit word, not by byte order: its ARGB lies in memory
        // as B, G, R, A and its ABGR as R, G, B, A. Hence BGRA goes to the ARGB function and RGBA
        // to the ABGR one.
        case BGRA: libyuv::ARGBToI420(Planes[0].Data, sampleStride(*this, 0), y, sy, u, su, v, sv, w, h); return;
        case RGBA: libyuv::ABGRToI420(Planes[0].Data, sampleStride(*this, 0), y, sy, u, su, v, sv, w, h); return;
        // A camera's own 4:2:2 straight to 4:2:0, with no RGB between.
        case YUY2: libyuv::YUY2ToI420(Planes[0].Data, sampleStride(*this, 0), y, sy, u, su, v, sv, w, h); return;
        case UYVY: libyuv::UYVYToI420(Planes[0].Data, sampleStride(*this, 0), y, sy, u, su, v, sv, w, h); return;
        default: {  // IYUV, YV12 (its second plane is V)
            // The output order is fixed as Y, U, V, so a YV12 source has its chroma planes
            // exchanged by this copy.
            const size_t pu = cs == IYUV ? 1 : 2, pv = cs == IYUV ? 2 : 1;
            libyuv::I420Copy(Planes[0].Data, sampleStride(*this, 0), Planes[pu].Data, sampleStride(*this, pu),
                             Planes[pv].Data, sampleStride(*this, pv), y, sy, u, su, v, sv, w, h);
        }
    }
}
