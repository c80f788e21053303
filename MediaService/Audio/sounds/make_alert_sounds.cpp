// Writes the client's alert sounds into a folder as raw 16 kHz mono 16-bit files
// ("<name>.pcm"), synthesised here from tones, so that no recorded sound has to ship with
// the program. Run by the build: make_alert_sounds <folder>.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

struct Tone {
    double seconds;
    double f1, f2;      // Hz; 0 for none (silence when both are 0)
    double amplitude;   // of the sum, 0..1 of full scale
};

// Each tone with 5 ms ramps at both ends, so that no step clicks.
std::vector<int16_t> Render(const std::vector<Tone>& tones) {
    std::vector<int16_t> out;
    for (const Tone& t : tones) {
        const int n = static_cast<int>(t.seconds * kRate);
        const int ramp = kRate / 200;
        for (int i = 0; i < n; ++i) {
            double v = 0;
            const double time = static_cast<double>(i) / kRate;
            if (t.f1 > 0) v += std::sin(2 * kPi * t.f1 * time);
            if (t.f2 > 0) v += std::sin(2 * kPi * t.f2 * time);
            if (t.f1 > 0 && t.f2 > 0) v /= 2;
            double envelope = 1;
            if (i < ramp) envelope = static_cast<double>(i) / ramp;
            if (n - 1 - i < ramp) envelope = std::min(envelope, static_cast<double>(n - 1 - i) / ramp);
            out.push_back(static_cast<int16_t>(std::lround(v * envelope * t.amplitude * 32767)));
        }
    }
    return out;
}

bool Write(const std::string& folder, const std::string& name, const std::vector<Tone>& tones) {
    const std::vector<int16_t> samples = Render(tones);
    std::ofstream file(folder + "/" + name + ".pcm", std::ios::binary | std::ios::trunc);
    for (int16_t s : samples) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(s & 0xff), static_cast<unsigned char>((s >> 8) & 0xff)};
        file.write(reinterpret_cast<const char*>(bytes), 2);
    }
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_alert_sounds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    // Rings: one second each, asked for again every second while a call rings.
    ok &= Write(folder, "ring", {{0.45, 440, 480, 0.8}, {0.05, 0, 0, 0}, {0.45, 440, 480, 0.8}, {0.05, 0, 0, 0}});
    ok &= Write(folder, "ring-classic", {{0.9, 400, 450, 0.8}, {0.1, 0, 0, 0}});
    ok &= Write(folder, "ring-fc", {{0.2, 660, 0, 0.7}, {0.05, 0, 0, 0}, {0.2, 880, 0, 0.7}, {0.05, 0, 0, 0},
                                    {0.2, 660, 0, 0.7}, {0.3, 0, 0, 0}});
    // The caller's ring-back tone, looped: one second of 425 Hz, a quarter second of rest.
    ok &= Write(folder, "dial", {{1.0, 425, 0, 0.6}, {0.25, 0, 0, 0}});
    ok &= Write(folder, "chat-a", {{0.08, 880, 0, 0.5}, {0.12, 1320, 0, 0.5}});
    ok &= Write(folder, "pm_notification", {{0.1, 1046, 0, 0.5}, {0.05, 0, 0, 0}, {0.15, 1318, 0, 0.5}});
    ok &= Write(folder, "String-sounds-938", {{0.15, 523, 0, 0.5}, {0.15, 659, 0, 0.5}, {0.3, 784, 0, 0.5}});
    ok &= Write(folder, "testSound", {{1.0, 1000, 0, 0.5}, {0.5, 0, 0, 0}});
    ok &= Write(folder, "testSpeechClip", {{0.3, 300, 0, 0.5}, {0.3, 500, 0, 0.5}, {0.3, 700, 0, 0.5}});
    // Dial-pad keys: their DTMF pairs.
    const double rows[4] = {697, 770, 852, 941};
    const double cols[3] = {1209, 1336, 1477};
    const char* keys = "123456789*0#";
    for (int i = 0; i < 12; ++i) {
        const char key = keys[i];
        const std::string name = key == '*' ? "dialpad_star" : key == '#' ? "dialpad_pound" : std::string("dialpad_") + key;
        ok &= Write(folder, name, {{0.15, rows[i / 3], cols[i % 3], 0.6}});
    }
    return ok ? 0 : 1;
}
