#include "datahub/PC303.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr std::array<uint8_t, 256> MakeCrcTable() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint8_t, 256> kCrcTable = MakeCrcTable();

std::string VersionText(uint8_t value) { return std::to_string(value >> 4) + "." + std::to_string(value & 0x0F); }

// "%f" cut to its first four characters: 2.5 gives 2.50, 12.3 gives 12.3.
// Written without the locale, whose decimal mark may be a comma.
std::string FourCharacters(double value) {
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, written.ec == std::errc() ? written.ptr : text).substr(0, 4);
}

std::string OneDecimal(double value) {
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, written.ec == std::errc() ? written.ptr : text);
}

// The device's times are written in UTC, and marked so.
std::string UtcStamp(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

void ApplyVersions(PC303Readings& record, const std::vector<uint8_t>& p) {
    record.softwareVersion = VersionText(p[5]);
    record.hardwareVersion = VersionText(p[6]);
}

void ApplyGlucose(PC303Readings& record, const std::vector<uint8_t>& p) {
    const uint8_t d5 = p[5], d6 = p[6], d7 = p[7];
    if (d5 & 0x01) {
        record.glucoseUnit = "mg/dL";
        record.glucose = d6 * 256.0 + d7;
    } else {
        record.glucoseUnit = "mmol/L";
        record.glucose = (d6 & 0x0F) * 10.0 + (d7 >> 4) + (d7 & 0x0F) / 10.0;
    }
    const int grade = (d5 >> 4) & 0x03;
    if (grade == 1) record.glucoseGrade = "Low";
    if (grade == 2) record.glucoseGrade = "High";
}

void ApplyTemperature(PC303Readings& record, const std::vector<uint8_t>& p, int64_t now) {
    const uint8_t d5 = p[5], d6 = p[6], d7 = p[7];
    if (d5 & 0x10) return;
    const unsigned reading = d6 * 256u + d7;
    const uint16_t raw = static_cast<uint16_t>(reading + 3000u);
    const double temperature = raw / 100 + ((raw % 100) / 10) / 10.0;
    const int mode = (d5 >> 5) & 0x03;
    if (mode == 1 || mode == 2) {
        record.temperatureText = OneDecimal(temperature);
        record.temperatureTime = now;
        if (mode == 2) {
            if (temperature < 32 || temperature > 43.09) record.temperatureWarning = temperature < 32 ? "Low" : "High";
            if (reading >= 1312) record.temperatureWarning = (d6 >> 4) == 0x0F ? "Low" : "High";
        }
    } else if (mode == 3) {
        record.temperatureText.reset();
        record.temperatureTime.reset();
        record.temperatureWarning = "Overtime";
    }
}

}  // namespace

uint8_t Crc8Maxim(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = kCrcTable[crc ^ data[i]];
    return crc;
}

size_t PC303PacketLength(const uint8_t* head) {
    const size_t length = head[3];
    return length < 2 ? 0 : length + 4;
}

bool PC303PacketGood(const uint8_t* packet, size_t size) {
    return size >= kPC303MinPacket && Crc8Maxim(packet, size - 1) == packet[size - 1];
}

std::string PC303NibpErrorText(uint8_t d5) {
    const int bits46 = (d5 >> 4) & 0x07, low = d5 & 0x0F;
    if (bits46 == 1 && low >= 1 && low <= 6) return "Error ! NIBP_type2[" + std::to_string(low) + "]";
    if (bits46 == 2 && low >= 1) return "Error ! NIBP_type3[" + std::to_string(low) + "]";
    if ((d5 >> 4) == 0 && d5 <= 14) return "Error ! NIBP_type0[" + std::to_string(d5) + "]";
    if ((d5 & 0x80) && bits46 == 0 && low >= 1 && low <= 14) return "Error ! NIBP_type1[" + std::to_string(d5 & 0x7F) + "]";
    return "NIBP Error !";
}

std::optional<std::string> PC303ProductId(const std::vector<uint8_t>& p) {
    if (p.size() < kPC303MinPacket || p.size() != static_cast<size_t>(p[3]) + 4) return std::nullopt;
    if (p[2] != 0xFF || p[4] != 0x01 || p[3] <= 2) return std::nullopt;
    return std::string(p.begin() + 5, p.begin() + 5 + (p[3] - 2));
}

void ApplyPC303Packet(PC303Readings& record, const std::vector<uint8_t>& p, int64_t now) {
    if (p.size() < kPC303MinPacket) return;
    const uint8_t token = p[2], length = p[3], type = p[4];
    if (p.size() != static_cast<size_t>(length) + 4) return;
    // Data bytes d5.. end before the check byte at L + 3: `need` is the last offset read.
    const auto has = [&](size_t need) { return need + 1 < p.size(); };
    switch (token) {
        case 0xFF:
            if (length == 5 && type == 0x02) return ApplyVersions(record, p);
            if (length == 6 && type == 0x04) return ApplyVersions(record, p);
            if (auto id = PC303ProductId(p)) {
                record.productId = std::move(id);
                return;
            }
            if (length > 2 && type == 0x10 && has(6)) record.customerId = std::to_string(p[5] + 256 * p[6]);
            return;
        case 0x51:
            if (length == 5 && type == 0x01) ApplyVersions(record, p);
            return;
        case 0x34:
            if (length == 5 && type == 0x01) {
                record.ecgGain1mV = static_cast<uint16_t>(p[5] * 256 + p[6]);
                record.ecgAmplitude = p[7];
            }
            return;
        case 0x52:
            if (length == 4 && type == 0x01) {
                record.ecgMeasurement1 = p[5];
                record.ecgMeasurement2 = p[6];
            }
            return;
        case 0x53:
            if (length >= 7 && type == 0x01) {
                record.spo2 = p[5];
                record.pulseRate = static_cast<uint16_t>(p[6] + 256 * p[7]);
                record.perfusionIndex = p[8] / 10.0;
                record.probeOn = (p[9] & 0x02) == 0;
            }
            return;
        case 0x43:
            if (length == 7 && type == 0x01) {
                record.systolic = static_cast<uint16_t>((p[5] & 0x0F) * 256 + p[6]);
                record.meanArterialPressure = p[7];
                record.diastolic = p[8];
                record.nibpPulseRate = p[9];
                record.nibpTime = now;
            } else if (length == 3 && type == 0x02) {
                record.nibpError = PC303NibpErrorText(p[5]);
                record.nibpTime = now;
            }
            return;
        case 0x73:
            if (length == 5 && type == 0x01) ApplyGlucose(record, p);
            return;
        case 0xE2:
            if (length != 5) return;
            if (type == 0x01) ApplyGlucose(record, p);
            if (type == 0x02) record.uricAcid = (p[6] * 256 + p[7]) / 10.0;
            if (type == 0x03) record.cholesterol = (p[6] * 256 + p[7]) / 10.0;
            return;
        case 0x72:
            if (length == 5 && type == 0x01) ApplyTemperature(record, p, now);
            return;
        default:
            return;  // 0x30..0x33 (waveforms) and every other token
    }
}

void BuildPC303Json(Json::Value& document, const PC303Readings& r, std::time_t now) {
    Json::Value object(Json::objectValue);
    Json::Value data(Json::objectValue);
    const std::string probe = r.probeOn.value_or(false) ? "On" : "Off";
    if (r.systolic || r.diastolic || r.meanArterialPressure || r.nibpPulseRate || r.nibpError) {
        Json::Value bp(Json::objectValue);
        bp["sys"] = r.systolic.value_or(0);
        bp["dia"] = r.diastolic.value_or(0);
        bp["map"] = r.meanArterialPressure.value_or(0);
        bp["npr"] = r.nibpPulseRate.value_or(0);
        bp["unit"] = "mmhg";
        bp["value"] = std::to_string(r.systolic.value_or(0)) + "/" + std::to_string(r.diastolic.value_or(0));
        if (r.nibpTime) bp["timestamp"] = UtcStamp(*r.nibpTime);
        if (r.nibpError) bp["error"] = *r.nibpError;
        data["vital_bp"] = bp;
    }
    if (r.pulseRate) {
        Json::Value hr(Json::objectValue);
        hr["unit"] = "bpm";
        hr["value"] = *r.pulseRate;
        hr["probe"] = probe;
        data["vital_hr"] = hr;
    }
    if (r.spo2) {
        Json::Value spo2(Json::objectValue);
        spo2["unit"] = "%";
        spo2["value"] = *r.spo2;
        spo2["probe"] = probe;
        data["vital_spo2"] = spo2;
    }
    if (r.perfusionIndex) {
        Json::Value pi(Json::objectValue);
        pi["unit"] = "%";
        pi["value"] = FourCharacters(*r.perfusionIndex);
        pi["probe"] = probe;
        data["vital_pi"] = pi;
    }
    if (r.temperatureText) {
        Json::Value temp(Json::objectValue);
        temp["unit"] = "celsius";
        temp["value"] = *r.temperatureText;
        temp["warn"] = r.temperatureWarning.value_or("");
        if (r.temperatureTime) temp["timestamp"] = UtcStamp(*r.temperatureTime);
        data["vital_temp"] = temp;
    }
    if (r.ecgMeasurement1 || r.ecgMeasurement2 || r.ecgGain1mV || r.ecgAmplitude) {
        Json::Value ecg(Json::objectValue);
        if (r.ecgMeasurement1 || r.ecgMeasurement2) {
            ecg["meas1"] = r.ecgMeasurement1.value_or(0);
            ecg["meas2"] = r.ecgMeasurement2.value_or(0);
        }
        if (r.ecgGain1mV || r.ecgAmplitude) {
            Json::Value gain(Json::objectValue);
            gain["1mv"] = r.ecgGain1mV.value_or(0);
            gain["amp"] = r.ecgAmplitude.value_or(0);
            ecg["gain"] = gain;
        }
        data["vital_ecg"] = ecg;
    }
    if (r.glucose || r.glucoseGrade) {
        Json::Value glu(Json::objectValue);
        glu["unit"] = r.glucoseUnit.value_or("");
        glu["value"] = FourCharacters(r.glucose.value_or(0));
        glu["grade"] = r.glucoseGrade.value_or("");
        data["vital_glu"] = glu;
    }
    if (r.uricAcid) {
        Json::Value ua(Json::objectValue);
        ua["unit"] = "mg/dL";
        ua["value"] = FourCharacters(*r.uricAcid);
        data["vital_ua"] = ua;
    }
    if (r.cholesterol) {
        Json::Value chol(Json::objectValue);
        chol["unit"] = "mg/dL";
        chol["value"] = FourCharacters(*r.cholesterol);
        data["vital_chol"] = chol;
    }
    object["data"] = data.empty() ? Json::Value(Json::nullValue) : data;
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y", &local);
    object["date"] = text;
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    object["time"] = text;
    object["timestamp"] = static_cast<Json::Int64>(now);
    if (r.productId) object["productID"] = *r.productId;
    if (r.customerId) object["customerID"] = *r.customerId;
    if (r.softwareVersion) object["swVersion"] = *r.softwareVersion;
    if (r.hardwareVersion) object["hwVersion"] = *r.hardwareVersion;
    document.append(object);
}
