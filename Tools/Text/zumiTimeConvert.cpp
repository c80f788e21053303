#include "Tools/Text/zumiTimeConvert.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include <cstdio>
#include <exception>

#include "Platform/Clock.h"

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

// First millisecond count that Boost's calendar (years up to 9999) cannot hold.
uint64_t EndOfCalendarMs() {
    static const uint64_t end = static_cast<uint64_t>(
        (pt::ptime(gr::date(9999, 12, 31), pt::hours(24)) - EpochTime()).total_milliseconds());
    return end;
}

pt::ptime MillisecondsToTime(uint64_t ms) {
    return EpochTime() + pt::milliseconds(static_cast<int64_t>(ms));
}

// Reads exactly `count` decimal digits at text[pos].
bool ReadDigits(const std::string& text, size_t pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool Expect(const std::string& text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }

}  // namespace

pt::ptime EpochTime() { return pt::ptime(gr::date(1970, 1, 1)); }

uint64_t TimeToMilliseconds(const pt::ptime& t) {
    if (t.is_special()) return 0;
    const int64_t us = (t - EpochTime()).total_microseconds();
    return us < 0 ? 0 : static_cast<uint64_t>(us / 1000);
}

int64_t NowMilliseconds(int64_t offsetMs) {
    return static_cast<int64_t>(zplat::UnixTime100ns() / 10000) + offsetMs;
}

pt::ptime ParseIsoTime(const std::string& text) {
    int year, month, day, hour, minute, second;
    if (!ReadDigits(text, 0, 4, year) || !Expect(text, 4, '-') || !ReadDigits(text, 5, 2, month) ||
        !Expect(text, 7, '-') || !ReadDigits(text, 8, 2, day) || !Expect(text, 10, 'T') ||
        !ReadDigits(text, 11, 2, hour) || !Expect(text, 13, ':') || !ReadDigits(text, 14, 2, minute) ||
        !Expect(text, 16, ':') || !ReadDigits(text, 17, 2, second))
        return pt::not_a_date_time;
    if (hour > 23 || minute > 59 || second > 59) return pt::not_a_date_time;

    size_t pos = 19;
    int64_t fractionUs = 0;
    if (Expect(text, pos, '.')) {
        ++pos;
        const size_t first = pos;
        int64_t scale = 100000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (scale > 0) {
                fractionUs += (text[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
        }
        if (pos == first) return pt::not_a_date_time;
    }

    // Offset east of UTC, in minutes.
    int offsetMinutes = 0;
    if (Expect(text, pos, 'Z')) {
        ++pos;
    } else if (Expect(text, pos, '+') || Expect(text, pos, '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        int oh, om;
        if (!ReadDigits(text, pos + 1, 2, oh) || !Expect(text, pos + 3, ':') || !ReadDigits(text, pos + 4, 2, om))
            return pt::not_a_date_time;
        if (oh > 23 || om > 59) return pt::not_a_date_time;
        offsetMinutes = sign * (oh * 60 + om);
        pos += 6;
    } else {
        return pt::not_a_date_time;
    }
    if (pos != text.size()) return pt::not_a_date_time;

    try {
        // Throws std::out_of_range for a year outside 1400..9999, a bad month or a day past
        // the month's end (29 February of a common year included).
        const gr::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                            static_cast<unsigned short>(day));
        const pt::ptime local(date, pt::hours(hour) + pt::minutes(minute) + pt::seconds(second) +
                                        pt::microseconds(fractionUs));
        const pt::ptime utc = local - pt::minutes(offsetMinutes);
        // An offset can carry the time past the calendar's ends.
        const gr::date utcDate = utc.date();
        if (utcDate.is_special() || utcDate.year() < 1400 || utcDate.year() > 9999) return pt::not_a_date_time;
        return utc;
    } catch (const std::exception&) {
        return pt::not_a_date_time;
    }
}

uint64_t IsoTimeToMilliseconds(const std::string& text) {
    if (text.empty()) return 0;
    return TimeToMilliseconds(ParseIsoTime(text));
}

uint64_t IsoTimeToSeconds(const std::string& text) {
    if (text.empty()) return 0;
    const pt::ptime t = ParseIsoTime(text);
    if (t.is_special()) return 0;
    const int64_t us = (t - EpochTime()).total_microseconds();
    return us < 0 ? 0 : static_cast<uint64_t>(us / 1000000);
}

std::string IsoTimeToString(uint64_t ms) {
    if (ms >= EndOfCalendarMs()) return std::string();
    const pt::ptime t = MillisecondsToTime(ms);
    const gr::date d = t.date();
    const pt::time_duration tod = t.time_of_day();
    // Room for any int in each field: GCC cannot bound them by the calendar.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", static_cast<int>(d.year()),
                  static_cast<int>(d.month()), static_cast<int>(d.day()), static_cast<int>(tod.hours()),
                  static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()),
                  static_cast<int>(tod.fractional_seconds()));
    return buffer;
}

uint64_t SystemTimeToMilliseconds(const ZumiSystemTime* st) {
    if (!st) return 0;
    // Day, then month, then year are checked, each throwing the date library's own error.
    const gr::greg_day day(st->day);
    const gr::greg_month month(st->month);
    const gr::greg_year year(st->year);
    const gr::date date(year, month, day);
    const pt::time_duration time = pt::hours(st->hour) + pt::minutes(st->minute) + pt::seconds(st->second) +
                                   pt::microseconds(static_cast<int64_t>(st->milliseconds) * 1000);
    return TimeToMilliseconds(pt::ptime(date, time));
}

bool MillisecondsToSystemTime(ZumiSystemTime* st, uint64_t ms) {
    if (!st) return false;
    const bool inRange = ms < EndOfCalendarMs();
    const pt::ptime t = MillisecondsToTime(inRange ? ms : 0);
    const gr::date d = t.date();
    const int64_t us = t.time_of_day().total_microseconds();
    st->year = static_cast<uint16_t>(d.year());
    st->month = static_cast<uint16_t>(d.month());
    st->dayOfWeek = static_cast<uint16_t>(d.day_of_week().as_number());
    st->day = static_cast<uint16_t>(d.day());
    st->hour = static_cast<uint16_t>(us / 3600000000LL);
    st->minute = static_cast<uint16_t>((us / 60000000LL) % 60);
    st->second = static_cast<uint16_t>((us / 1000000LL) % 60);
    st->milliseconds = static_cast<uint16_t>((us / 1000) % 1000);
    return inRange;
}

bool IsoTimeToSystemTime(const std::string& text, ZumiSystemTime* st) {
    if (!st) return false;
    if (text.empty()) return MillisecondsToSystemTime(st, 0);
    const pt::ptime t = ParseIsoTime(text);
    if (t.is_special() || t < EpochTime()) {
        MillisecondsToSystemTime(st, 0);
        return false;
    }
    return MillisecondsToSystemTime(st, TimeToMilliseconds(t));
}
