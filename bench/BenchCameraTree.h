#pragma once
// A recorded device tree of one 720p30 YUYV camera, for benches that run a test pattern
// through the camera input: written once per process under the temporary folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

inline std::string BenchCameraTree(const std::string& tag) {
    const std::string r = std::filesystem::temp_directory_path() / ("zumi-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(r + "/sys/class/video4linux/video0");
    std::filesystem::create_directories(r + "/ioctl");
    std::ofstream(r + "/ioctl/video0.json")
        << R"({"card": "Bench Cam", "capture": true, "formats": [{"fourcc": "YUYV", "sizes": [{"width": 1280, "height": 720, "fps": [30]}]}]})";
    return r;
}
