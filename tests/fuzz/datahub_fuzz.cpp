// The data hub's readers of what a device or a client sends: the first byte chooses the reader.
// 0: the PC303 packet cutter (the rest cut into reads by the next bytes) and the parser with
// the JSON object; 1: the Rad97 line cutter and parser with its object; 2: a request header
// and its answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datahub/DataHubHttp.h"
#include "datahub/MessageCutter.h"
#include "datahub/PC303.h"
#include "datahub/Rad97.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t cut = data[1];
    data += 2;
    size -= 2;
    if (mode == 0) {
        PC303PacketCutter cutter;
        PC303Readings record;
        for (size_t at = 0; at < size;) {
            const size_t piece = std::min<size_t>(size - at, cut + 1);
            cutter.Feed(data + at, piece, [&record](const std::vector<uint8_t>& packet) {
                if (!PC303PacketGood(packet.data(), packet.size())) __builtin_trap();
                ApplyPC303Packet(record, packet, 1700000000);
            });
            if (cutter.Waiting() > kDataHubCarryLimit) __builtin_trap();
            at += piece;
        }
        HoldsPC303Packet(data, size);
        Json::Value document(Json::arrayValue);
        BuildPC303Json(document, record, 1700000000);
    } else if (mode == 1) {
        Rad97LineCutter cutter;
        Rad97Readings record;
        for (size_t at = 0; at < size;) {
            const size_t piece = std::min<size_t>(size - at, cut + 1);
            cutter.Feed(data + at, piece, [&record](const std::string& line) { ParseRad97Line(line, record); });
            at += piece;
        }
        ParseRad97Line(std::string(reinterpret_cast<const char*>(data), size), record);
        HoldsRad97Record(data, size);
        Json::Value document(Json::arrayValue);
        BuildRad97Json(document, record);
    } else {
        const std::string header(reinterpret_cast<const char*>(data), size);
        const DataHubRequest request = ParseDataHubRequest(header);
        DataHubOrigin(request.origin);
        DataHubOrigin(header);
        const std::string answer = DataHubAnswer(request, "/vitals", cut & 1, [] { return std::string("[]"); });
        // Every answer is one of the three heads.
        if (answer.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
        DataHubListEntries(header);
    }
    return 0;
}
