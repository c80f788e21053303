#pragma once
// Turns the process command line into this run's options. A "zumi:" or "zumi://" link
// handed over by the desktop is one piece of data: it becomes the pending command text
// and never sets a switch.
#include <functional>
#include <memory>
#include <string>

class ZumiParser {
public:
    // The whole command line as UTF-8, program path first. True when every token was
    // accepted; false at the first switch that failed (its message has been shown), and
    // start-up must then end.
    bool Parse(const std::string& commandLine);

    // The next token at the cursor (switch handlers read their arguments with it).
    std::unique_ptr<char[]> NextToken();

private:
    bool readToken(const char* token);

    const char* cursor_ = nullptr;
};

// The two log switches that the debug start-up needs before the parser runs, taken from
// the real arguments only (a link carries none).
struct ZumiDebugSwitches {
    std::string debugFile;
    bool debugOutString = false;
};
ZumiDebugSwitches ZumiReadDebugSwitches(const std::string& commandLine);

// The web API's URI intake registers here; "-uri" hands its argument to it. A false
// result ends start-up quietly. Without an intake the URI is kept in the options.
using ZumiUriIntake = std::function<bool(const std::string& uri)>;
void ZumiSetUriIntake(ZumiUriIntake intake);

// Link body decoding: "%" and two hexadecimal digits become that byte; "%00" and every
// other byte stay as they are.
std::string ZumiPercentDecode(const std::string& text);
