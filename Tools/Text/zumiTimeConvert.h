#pragma once
// Conversions among the three forms of a UTC time stamp: milliseconds since 1970-01-01,
// ISO-8601 text and the broken-down system time. No time zone is applied anywhere.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>

#include "Platform/Clock.h"

// Broken-down system time, field order as the Windows record the callers expect.
using ZumiSystemTime = zplat::TimeFields;

// 1970-01-01 00:00:00.
boost::posix_time::ptime EpochTime();

// Milliseconds from the epoch to t, rounded down; 0 ("no time") for a special value
// (not a date-time, infinities) or a time before the epoch.
uint64_t TimeToMilliseconds(const boost::posix_time::ptime& t);

// Current UTC time in milliseconds since the epoch plus offsetMs.
int64_t NowMilliseconds(int64_t offsetMs);

// Reads "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)". Fraction digits past the sixth
// are cut; an offset is folded into UTC. Anything else gives not_a_date_time.
boost::posix_time::ptime ParseIsoTime(const std::string& text);

// 0 for an empty text and for a text that does not parse (callers read 0 as "no time").
uint64_t IsoTimeToMilliseconds(const std::string& text);
uint64_t IsoTimeToSeconds(const std::string& text);

// "YYYY-MM-DDThh:mm:ss.ffffffZ"; empty when ms lies past 9999-12-31T23:59:59.999Z.
std::string IsoTimeToString(uint64_t ms);

// 0 for null. Throws the date library's std::out_of_range errors for a day outside 1..31,
// a month outside 1..12, a year outside 1400..9999 or a day past its month's end.
// The day of week is not read.
uint64_t SystemTimeToMilliseconds(const ZumiSystemTime* st);

// Fills st with epoch + ms. False for null, and for ms past year 9999, in which case st
// is set to the epoch ("no time").
bool MillisecondsToSystemTime(ZumiSystemTime* st, uint64_t ms);

// An empty text gives the epoch (Thursday 1970-01-01 00:00:00.000) and true; a text that
// does not parse, or names a time before the epoch, also gives the epoch, but false.
bool IsoTimeToSystemTime(const std::string& text, ZumiSystemTime* st);
