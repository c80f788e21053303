#pragma once
// The "Rad97" monitor's text records: a date, a time and blank-separated KEY=value items per
// line. Its record keeps the latest text of every item.
#include <json/value.h>

#include <cstdint>
#include <string>

struct Rad97Readings {
    std::string date;
    std::string time;
    std::string serialNumber;
    std::string channel;
    std::string systemAlarm;
    std::string spo2;
    std::string spo2Unit;
    std::string pulseRate;
    std::string perfusionIndex;
    std::string desaturation;
    std::string perfusionIndexDelta;
    std::string alarm;
    std::string alarm1;
    std::string acsAlarm;
    std::string exception;
    std::string exception1;
    std::string exception2;
    std::string acsException;
    std::string nibpSystolic;
    std::string nibpSystolicUnit;
    std::string nibpDiastolic;
    std::string nibpMeanArterialPressure;
    std::string nibpPulseRate;
    std::string nibpPulseRateUnit;
    std::string nibpAlarm;
    std::string nibpException;
    std::string nibpMeasurementTime;
    int64_t timestamp = 0;
};

// One item pattern of the record: the item's name with its "=", then what its value must look
// like. The first item of the line (at its start or after a blank) that matches fills the field.
enum class Rad97Value {
    Date,          // \d{2}/\d{2}/\d{2}
    Time,          // \d{2}:\d{2}:\d{2}
    Digits,        // (\d+)
    DigitsN,       // (\d{n})
    DigitsNThen,   // (\d{n}) then `suffix`
    DigitsThen,    // (\d+) then `suffix`
    UnitAfterN,    // \d{n}([^0-9\s]+)
    UnitAfter,     // \d+([^0-9\s]+)
    Word,          // (\w+)
    Decimal2,      // (\d+\.\d{2})
    Literal,       // (`suffix`)
};
struct Rad97Pattern {
    const char* name;  // "SN=", empty for the date and the time
    Rad97Value value;
    int count = 0;
    const char* suffix = "";
};

// Searches the line for the pattern; on a match stores what it captures in `field`, true.
bool ExtractRad97Field(const std::string& line, const Rad97Pattern& pattern, std::string& field);

// Updates the record from one line (without its CR LF); true.
bool ParseRad97Line(const std::string& line, Rad97Readings& record);

// The serial number a line names ("SN=<digits>"), empty without one: what tells one monitor
// from the next on the same port.
std::string Rad97SerialNumber(const std::string& line);

// Seconds since 1970 of the device's local date and time ("%m/%d/%y %H:%M:%S"), daylight saving
// as the time zone has it; 0 when either does not parse.
int64_t ParseRad97Time(const std::string& date, const std::string& time);

// A decimal text as an integer; empty, or too large for an int, reads as absent (0).
int Rad97Number(const std::string& text);

// Appends the device's object to the document array.
void BuildRad97Json(Json::Value& document, const Rad97Readings& record);
