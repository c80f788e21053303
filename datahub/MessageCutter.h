#pragma once
// Cuts what a device sends into whole messages across reads: a message split by the end of one
// read waits for the next, so that neither a half nor the rest of one is taken for a message of
// its own. At most 4 KiB of an unfinished message waits.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr size_t kDataHubCarryLimit = 4096;

// PC303 packets: good packets go to `packet`; a sync pair whose check fails is dropped with its
// length, other bytes one by one until a sync pair. An unfinished frame waits for the rest
// only until a whole good packet follows its sync: then it cannot be whole, and is dropped.
class PC303PacketCutter {
public:
    void Feed(const uint8_t* data, size_t size, const std::function<void(const std::vector<uint8_t>&)>& packet);
    size_t Waiting() const { return pending_.size(); }

private:
    std::vector<uint8_t> pending_;
};

// Rad97 lines ended by CR LF, without it. A line longer than the limit is dropped up to its end.
class Rad97LineCutter {
public:
    void Feed(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& line);
    size_t Waiting() const { return pending_.size(); }

private:
    std::string pending_;
    bool skipping_ = false;
};

// The first PC303 packet of a buffer whose check matches: what identifies the device.
bool HoldsPC303Packet(const uint8_t* data, size_t size);
// A Rad97 record begins the buffer or one of its lines: "dd/dd/dd dd:dd:dd SN=<digits>",
// letters in any case.
bool HoldsRad97Record(const uint8_t* data, size_t size);
