#pragma once
// What a participant lives through over a stretch of a call on a poor path, read from his side:
// the longest gap in a voice (a tone on his speaker, as his sound server's monitor recorded it),
// the longest stretch a remote window of his showed no new frame (the test build's
// "Remote video frames:" and "Remote video stood still:" lines, ZUMI_TEST_REMOTE_FRAMES), and
// the packets his statistics window's WebRTC tab counts lost (ZUMI_TEST_MENUS).
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/PulseRig.h"

namespace zumiproc {

// The poor-path walks measure voice gaps and frozen pictures against bounds of a few hundred ms:
// figures a machine keeps only while nothing else runs beside them (two sanitized zumi with
// their servers, timed stretches). They run by hand, alone (docs/fault-recovery.md says how);
// the test command's shared run would measure its own load, and starve its neighbours.
inline std::string LossyPathsNotAsked() {
    const char* asked = std::getenv("ZUMI_MEASURE_POOR_PATHS");
    return asked && std::string(asked) == "1" ? std::string()
                                              : std::string("a measurement run alone: set ZUMI_MEASURE_POOR_PATHS=1");
}

// The longest run, in ms, of 10 ms blocks of `samples` (48 kHz) in which `tone` is not heard
// (below -45 dBFS, or not what the block mostly holds).
inline int LongestVoiceGapMs(const std::vector<int16_t>& samples, int tone) {
    constexpr size_t kBlock = 480;
    int run = 0, longest = 0;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        const double level = zumi_test::GoertzelDbfs(samples.data() + at, kBlock, tone, 48000);
        const bool heard = level > -45 && level > zumi_test::RmsDbfs(samples.data() + at, kBlock) - 6;
        run = heard ? 0 : run + 10;
        longest = std::max(longest, run);
    }
    return longest;
}

// From `log`: the longest stretch, in ms, that the remote window of `who` ("alice feed 0")
// showed no new frame within [from, to] (steady ms). A stretch still going on at `to` is only
// in the log once a frame ended it: the caller waits for a newer frame first.
inline int LongestFreezeMs(const std::string& log, const std::string& who, long long from, long long to) {
    const std::regex still("Remote video stood still: " + who + " for (\\d+) ms until (\\d+) ms");
    long long longest = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), still); it != std::sregex_iterator(); ++it) {
        const long long length = std::stoll((*it)[1].str()), end = std::stoll((*it)[2].str());
        const long long start = end - length;
        if (end < from || start > to) continue;
        longest = std::max(longest, std::min(end, to) - std::max(start, from));
    }
    return static_cast<int>(longest);
}

// The newest frame's time of the remote window of `who` in the newest "Remote video frames:"
// line, -1 without one.
inline long long NewestFrameMs(const std::string& log, const std::string& who) {
    const std::string line = NewestLineWith(log, "Remote video frames:");
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(" " + who + " presented \\d+ newest (\\d+) ms;"))) return -1;
    return std::stoll(m[1].str());
}

// The packets lost the statistics window's WebRTC tab shows in `line` (its newest
// "Statistics window:" line), -1 while the tab is not shown.
inline long long StatisticsPacketsLost(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex(R"re( packets lost (\d+) in \d+ reports;)re")) ? std::stoll(m[1].str()) : -1;
}

// The packets the same tab counts as come too late to be played, -1 without the count.
inline long long StatisticsPacketsDiscarded(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex(R"re( packets discarded (\d+);)re")) ? std::stoll(m[1].str()) : -1;
}

// The loss the sender's voice encoder expects, in percent, in the newest "sent voice ... expects"
// line of `log` (it follows the far side's receiver reports), -1 before it changed at all.
inline int SentVoiceExpectedLoss(const std::string& log) {
    const std::string line = NewestLineWith(log, "sent voice ");
    std::smatch m;
    return std::regex_search(line, m, std::regex(" expects (\\d+) % loss")) ? std::stoi(m[1].str()) : -1;
}

// What one side lived through over one stretch.
struct LossyStretch {
    int voiceGapMs = -1, freezeMs = -1;
    // The statistics' packets lost as the stretch began, at its most during it, and after it.
    long long lostBefore = -1, lostMost = -1, lostAfter = -1;
    // The packets they count as come too late, as the stretch began and after it.
    long long lateBefore = -1, lateAfter = -1;
    // The loss the sender's voice encoder expected (SentVoiceExpectedLoss) at most during the
    // stretch and as it ended.
    int expectedMost = -1, expectedAfter = -1;
    // The longest freeze of the receiver's own picture at the sender's window, where measured.
    int farFreezeMs = -1;
    std::string Text() const {
        return "longest voice gap " + std::to_string(voiceGapMs) + " ms, longest freeze " + std::to_string(freezeMs) +
               (farFreezeMs >= 0 ? " ms (the other way " + std::to_string(farFreezeMs) + ")" : std::string(" ms")) +
               ", packets lost in the statistics " + std::to_string(lostBefore) + " -> at most " +
               std::to_string(lostMost) + " -> " + std::to_string(lostAfter) + ", too late " +
               std::to_string(lateBefore) + " -> " + std::to_string(lateAfter) + ", the voice's sender expected " +
               std::to_string(expectedMost) + " % loss at most, " + std::to_string(expectedAfter) + " % at the end";
    }
};

}  // namespace zumiproc
