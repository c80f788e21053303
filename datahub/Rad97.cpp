#include "datahub/Rad97.h"

#include <charconv>
#include <ctime>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ECMAScript's \s.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsWord(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

size_t DigitsAt(const std::string& s, size_t at) {
    size_t end = at;
    while (end < s.size() && IsDigit(s[end])) ++end;
    return end - at;
}

bool RadFixed(const std::string& s, size_t at, const char* shape) {
    for (size_t i = 0; shape[i]; ++i) {
        if (at + i >= s.size()) return false;
        if (shape[i] == 'd' ? !IsDigit(s[at + i]) : s[at + i] != shape[i]) return false;
    }
    return true;
}

bool RadStartsWith(const std::string& s, size_t at, const char* text) { return s.compare(at, std::char_traits<char>::length(text), text) == 0; }

// The value part of the pattern at `at`: true with the captured text.
bool MatchValue(const std::string& s, size_t at, const Rad97Pattern& p, std::string& captured) {
    switch (p.value) {
        case Rad97Value::Date:
            if (!RadFixed(s, at, "dd/dd/dd")) return false;
            captured = s.substr(at, 8);
            return true;
        case Rad97Value::Time:
            if (!RadFixed(s, at, "dd:dd:dd")) return false;
            captured = s.substr(at, 8);
            return true;
        case Rad97Value::Digits: {
            const size_t n = DigitsAt(s, at);
            if (n == 0) return false;
            captured = s.substr(at, n);
            return true;
        }
        case Rad97Value::DigitsN:
        case Rad97Value::DigitsNThen:
        case Rad97Value::UnitAfterN: {
            for (int i = 0; i < p.count; ++i)
                if (at + i >= s.size() || !IsDigit(s[at + i])) return false;
            const size_t after = at + p.count;
            if (p.value == Rad97Value::DigitsN) {
                captured = s.substr(at, p.count);
                return true;
            }
            if (p.value == Rad97Value::DigitsNThen) {
                if (!RadStartsWith(s, after, p.suffix)) return false;
                captured = s.substr(at, p.count);
                return true;
            }
            size_t end = after;
            while (end < s.size() && !IsDigit(s[end]) && !IsBlank(s[end])) ++end;
            if (end == after) return false;
            captured = s.substr(after, end - after);
            return true;
        }
        case Rad97Value::DigitsThen:
        case Rad97Value::UnitAfter: {
            const size_t n = DigitsAt(s, at);
            if (n == 0) return false;
            const size_t after = at + n;
            if (p.value == Rad97Value::DigitsThen) {
                if (!RadStartsWith(s, after, p.suffix)) return false;
                captured = s.substr(at, n);
                return true;
            }
            size_t end = after;
            while (end < s.size() && !IsDigit(s[end]) && !IsBlank(s[end])) ++end;
            if (end == after) return false;
            captured = s.substr(after, end - after);
            return true;
        }
        case Rad97Value::Word: {
            size_t end = at;
            while (end < s.size() && IsWord(s[end])) ++end;
            if (end == at) return false;
            captured = s.substr(at, end - at);
            return true;
        }
        case Rad97Value::Decimal2: {
            const size_t n = DigitsAt(s, at);
            if (n == 0 || !RadFixed(s, at + n, ".dd")) return false;
            captured = s.substr(at, n + 3);
            return true;
        }
        case Rad97Value::Literal:
            if (!RadStartsWith(s, at, p.suffix)) return false;
            captured = p.suffix;
            return true;
    }
    return false;
}

struct FieldPattern {
    Rad97Pattern pattern;
    std::string Rad97Readings::*field;
};

const std::vector<FieldPattern>& Patterns() {
    using V = Rad97Value;
    static const std::vector<FieldPattern> table = {
        {{"", V::Date}, &Rad97Readings::date},
        {{"", V::Time}, &Rad97Readings::time},
        {{"SN=", V::Digits}, &Rad97Readings::serialNumber},
        {{"CHAN=", V::Digits}, &Rad97Readings::channel},
        {{"sysALARM=", V::Word}, &Rad97Readings::systemAlarm},
        {{"SPO2=", V::DigitsNThen, 3, "%"}, &Rad97Readings::spo2},
        {{"SPO2=", V::UnitAfterN, 3}, &Rad97Readings::spo2Unit},
        {{"BPM=", V::DigitsN, 3}, &Rad97Readings::pulseRate},
        {{"PI=", V::Decimal2}, &Rad97Readings::perfusionIndex},
        {{"DESAT=", V::DigitsN, 6}, &Rad97Readings::desaturation},
        {{"PIDELTA=", V::Literal, 0, "+--"}, &Rad97Readings::perfusionIndexDelta},
        {{"ALARM=", V::DigitsN, 6}, &Rad97Readings::alarm},
        {{"ALARM1=", V::DigitsN, 8}, &Rad97Readings::alarm1},
        {{"ACSALARM=", V::DigitsN, 4}, &Rad97Readings::acsAlarm},
        {{"EXC=", V::Word}, &Rad97Readings::exception},
        {{"EXC1=", V::Word}, &Rad97Readings::exception1},
        {{"EXC2=", V::Word}, &Rad97Readings::exception2},
        {{"ACSEXC=", V::Word}, &Rad97Readings::acsException},
        {{"nibpSYS=", V::DigitsThen, 0, "mmhg"}, &Rad97Readings::nibpSystolic},
        {{"nibpSYS=", V::UnitAfter}, &Rad97Readings::nibpSystolicUnit},
        {{"nibpDIA=", V::DigitsNThen, 3, "mmhg"}, &Rad97Readings::nibpDiastolic},
        {{"nibpMAP=", V::DigitsNThen, 3, "mmhg"}, &Rad97Readings::nibpMeanArterialPressure},
        {{"nibpPR=", V::DigitsNThen, 3, "bpm"}, &Rad97Readings::nibpPulseRate},
        {{"nibpPR=", V::UnitAfterN, 3}, &Rad97Readings::nibpPulseRateUnit},
        {{"nibpALARM=", V::DigitsN, 8}, &Rad97Readings::nibpAlarm},
        {{"nibpEXC=", V::DigitsN, 8}, &Rad97Readings::nibpException},
        {{"nibpMEASTIME=", V::DigitsN, 4}, &Rad97Readings::nibpMeasurementTime},
    };
    return table;
}

}  // namespace

bool ExtractRad97Field(const std::string& line, const Rad97Pattern& pattern, std::string& field) {
    // Items begin the line or follow a blank: "EXC=" never matches inside "nibpEXC=".
    for (size_t at = 0; at < line.size(); ++at) {
        if (at > 0 && !IsBlank(line[at - 1])) continue;
        if (!RadStartsWith(line, at, pattern.name)) continue;
        std::string captured;
        if (MatchValue(line, at + std::char_traits<char>::length(pattern.name), pattern, captured)) {
            field = std::move(captured);
            return true;
        }
    }
    return false;
}

bool ParseRad97Line(const std::string& line, Rad97Readings& record) {
    for (const FieldPattern& entry : Patterns()) ExtractRad97Field(line, entry.pattern, record.*entry.field);
    record.timestamp = ParseRad97Time(record.date, record.time);
    return true;
}

std::string Rad97SerialNumber(const std::string& line) {
    std::string serial;
    for (const FieldPattern& entry : Patterns())
        if (entry.field == &Rad97Readings::serialNumber) ExtractRad97Field(line, entry.pattern, serial);
    return serial;
}

int64_t ParseRad97Time(const std::string& date, const std::string& time) {
    std::tm parts{};
    const std::string text = date + " " + time;
    const char* end = strptime(text.c_str(), "%m/%d/%y %H:%M:%S", &parts);
    if (!end || *end != '\0') return 0;
    parts.tm_isdst = -1;  // the zone's rules decide, as for the device's own clock
    const std::time_t seconds = mktime(&parts);
    return seconds == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(seconds);
}

int Rad97Number(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first) return 0;
    return value;
}

void BuildRad97Json(Json::Value& document, const Rad97Readings& r) {
    Json::Value object(Json::objectValue);
    Json::Value data(Json::objectValue);
    const int sys = Rad97Number(r.nibpSystolic), dia = Rad97Number(r.nibpDiastolic);
    Json::Value& bp = data["vital_bp"];
    bp["unit"] = r.nibpSystolicUnit.empty() ? "mmHg" : r.nibpSystolicUnit;
    bp["sys"] = sys;
    bp["dia"] = dia;
    bp["map"] = Rad97Number(r.nibpMeanArterialPressure);
    bp["meastime"] = r.nibpMeasurementTime;
    bp["value"] = std::to_string(sys) + "/" + std::to_string(dia);
    Json::Value& hr = data["vital_hr"];
    if (!r.nibpPulseRate.empty()) {
        hr["unit"] = r.nibpPulseRateUnit.empty() ? "bpm" : r.nibpPulseRateUnit;
        hr["value"] = Rad97Number(r.nibpPulseRate);
    } else {
        hr["unit"] = "bpm";
        hr["value"] = Rad97Number(r.pulseRate);
    }
    Json::Value& spo2 = data["vital_spo2"];
    spo2["unit"] = r.spo2Unit.empty() ? "%" : r.spo2Unit;
    spo2["value"] = Rad97Number(r.spo2);
    Json::Value& pi = data["vital_pi"];
    pi["unit"] = "%";
    // Read and written without the locale, whose decimal mark may be a comma.
    double index = 0;
    std::from_chars(r.perfusionIndex.data(), r.perfusionIndex.data() + r.perfusionIndex.size(), index);
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, index, std::chars_format::fixed, 2);
    pi["value"] = std::string(text, written.ec == std::errc() ? written.ptr : text);
    pi["delta"] = r.perfusionIndexDelta;
    Json::Value& desat = data["vital_desat"];
    desat["unit"] = "%";
    desat["value"] = Rad97Number(r.desaturation);
    Json::Value& exc = data["vital_exc"];
    exc["EXC"] = r.exception;
    exc["EXC1"] = r.exception1;
    exc["EXC2"] = r.exception2;
    exc["nibpEXC"] = r.nibpException;
    exc["ACSEXC"] = r.acsException;
    Json::Value& alarm = data["vital_alarm"];
    alarm["sysALARM"] = r.systemAlarm;
    alarm["ALARM"] = r.alarm;
    alarm["ALARM1"] = r.alarm1;
    alarm["ACSALARM"] = r.acsAlarm;
    alarm["nibpALARM"] = r.nibpAlarm;
    object["data"] = data;
    object["channel"] = r.channel;
    object["serialNumber"] = r.serialNumber;
    object["date"] = r.date;
    object["time"] = r.time;
    object["timestamp"] = static_cast<Json::Int64>(r.timestamp);
    document.append(object);
}
