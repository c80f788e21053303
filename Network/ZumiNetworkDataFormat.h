#pragma once
// Tag of every block a connection hands to its transports, and how a block is sent.
#include <cstdint>

enum ZumiNetworkDataFormat : uint32_t {
    kZumiDataFormatPack = 43026,      // 0xA812
    kZumiDataFormatProtobuf = 46937,  // 0xB759
};

struct ZumiSendDescriptor {
    int flags = 0;  // bit 0 reliable
    int sendClass = 0;
    uint32_t dataFormat = kZumiDataFormatPack;
};
