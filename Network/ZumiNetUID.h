#pragma once
// A peer's user identifier as the network layer carries it: the 64-bit id of its UID.
#include <cstdint>

using ZumiNetUID = uint64_t;
