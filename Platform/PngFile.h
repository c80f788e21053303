#pragma once
// Pictures written as PNG files (Qt's image writer: OpenCV's encoder would bring the plain
// SQLite library into the program).
#include <cstdint>
#include <string>

namespace zplat {

// Packed B, G, R rows, `stride` bytes apart (negative: each row lies before the last), as a
// PNG at zlib's level 9. Written to a temporary file beside the path and renamed over it, so
// the path never holds half a file; false when anything failed (nothing is left then).
bool WritePngFile(const std::string& path, const uint8_t* bgr, int width, int height, int stride);

}  // namespace zplat
