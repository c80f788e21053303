#pragma once
// The "PC303" monitor's binary packets: AA 55, token, length L, type, L - 2 data bytes and a
// CRC-8/MAXIM of everything before it. Its record keeps the latest value of every reading.
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct PC303Readings {
    std::optional<std::string> productId;
    std::optional<std::string> customerId;
    std::optional<std::string> softwareVersion;
    std::optional<std::string> hardwareVersion;
    std::optional<uint16_t> ecgGain1mV;
    std::optional<uint8_t> ecgAmplitude;
    std::optional<uint8_t> ecgMeasurement1;
    std::optional<uint8_t> ecgMeasurement2;
    std::optional<uint8_t> spo2;
    std::optional<uint16_t> pulseRate;
    std::optional<double> perfusionIndex;
    std::optional<bool> probeOn;
    std::optional<uint16_t> systolic;
    std::optional<uint8_t> meanArterialPressure;
    std::optional<uint8_t> diastolic;
    std::optional<uint8_t> nibpPulseRate;
    std::optional<int64_t> nibpTime;
    std::optional<std::string> nibpError;
    std::optional<std::string> temperatureText;
    std::optional<std::string> temperatureWarning;
    std::optional<int64_t> temperatureTime;
    std::optional<double> glucose;
    std::optional<std::string> glucoseGrade;
    std::optional<std::string> glucoseUnit;
    std::optional<double> uricAcid;
    std::optional<double> cholesterol;
};

// CRC-8/MAXIM (reflected 0x31, initial 0, no final XOR).
uint8_t Crc8Maxim(const uint8_t* data, size_t size);

// Packets begin with these two bytes; the shortest one a parser can read (sync, token, L, type,
// check) is five bytes.
constexpr uint8_t kPC303Sync1 = 0xAA;
constexpr uint8_t kPC303Sync2 = 0x55;
constexpr size_t kPC303MinPacket = 5;

// A packet's whole length from its first four bytes (L + 4); 0 when L is too small to hold a
// type and a check.
size_t PC303PacketLength(const uint8_t* head);
// The last byte is the CRC of the others.
bool PC303PacketGood(const uint8_t* packet, size_t size);

// Applies one good packet (sync to check) to the record; a packet of no known kind changes
// nothing. `now`: the time of receipt, seconds since 1970.
void ApplyPC303Packet(PC303Readings& record, const std::vector<uint8_t>& packet, int64_t now);

// The product ID a packet announces (token 0xFF type 0x01), if it is one: what tells one
// monitor from the next on the same port.
std::optional<std::string> PC303ProductId(const std::vector<uint8_t>& packet);

// The NIBP status byte's text.
std::string PC303NibpErrorText(uint8_t status);

// Appends the device's object to the document array. `now`: the current time.
void BuildPC303Json(Json::Value& document, const PC303Readings& record, std::time_t now);
