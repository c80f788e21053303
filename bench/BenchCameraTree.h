#pragma once
// A recorded device tree of one 720p30 YUYV camera, for benches that run a test pattern
// through the camera input: written once per process under the temporary folder, and removed
// when the program ends.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

inline std::string BenchCameraTree(const std::string& tag) {
    const std::string r = std::filesystem::temp_directory_path() / ("zumi-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(r + "/sys/class/video4linux/video0");
    std::filesystem::create_directories(r + "/ioctl");
    static struct Remover {
        std::vector<std::string> roots;
        ~Remover() {
            std::error_code ignored;
            for (const auto& root : roots) std::filesystem::remove_all(root, ignored);
        }
    } remover;
    remover.roots.push_back(r);
    std::ofstream(r + "/ioctl/video0.json")
        << R"({"card": "Bench Cam", "capture": true, "formats": [{"fourcc": "YUYV", "sizes": [{"width": 1280, "height": 720, "fps": [30]}]}]})";
    return r;
}
