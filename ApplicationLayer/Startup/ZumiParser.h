#pragma once
// Turns the process arguments into this run's settings and options. Each argument is one
// token: nothing joins them into one text that could be cut anew, so no argument can pose
// as two. A "zumi:" or "zumi://" link handed over by the desktop is one piece of data: it
// becomes the pending command text and never sets a switch.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ZumiParser {
public:
    // The process arguments, program path first. True when every token was accepted;
    // false at the first switch that failed (its message has been shown), and start-up
    // must then end.
    bool Parse(const std::vector<std::string>& args);

    // The next argument (switch handlers read their arguments with it).
    std::optional<std::string> NextToken();

private:
    bool readToken(const std::string& token);

    const std::vector<std::string>* args_ = nullptr;
    size_t next_ = 0;
};

// The two log switches that the debug start-up needs before the parser runs, taken from
// the real arguments only (a link carries none, nor does the argument of another switch).
struct ZumiDebugSwitches {
    std::string debugFile;
    bool debugOutString = false;
};
ZumiDebugSwitches ZumiReadDebugSwitches(const std::vector<std::string>& args);

// The arguments without any sign-in secret ("-login" with its user and password,
// "-restart_after_crash" with its three values, also when cut short), for a command line
// that others can read. args holds the arguments only, without the program.
std::vector<std::string> ZumiArgumentsWithoutSignIn(const std::vector<std::string>& args);

// The web API's URI intake registers here; "-uri" hands its argument to it. A false
// result ends start-up quietly. Without an intake the URI is kept in the options.
using ZumiUriIntake = std::function<bool(const std::string& uri)>;
void ZumiSetUriIntake(ZumiUriIntake intake);

// Link body decoding: "%" and two hexadecimal digits become that byte; "%00" and every
// other byte stay as they are.
std::string ZumiPercentDecode(const std::string& text);
