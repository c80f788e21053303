#pragma once
// The sign-in values a restarted client resumes with. They never travel on a command line
// (other users can read it): they pass through a 0600 file in the private runtime folder,
// which the restarted process reads once and deletes.
#include <optional>
#include <string>

struct ZumiRestartData {
    std::string user, token, series;
};

// The file's path (empty when there is no private runtime folder); the crash handler
// writes it too.
std::string ZumiRestartDataPath();
// False when the file could not be written.
bool ZumiSaveRestartData(const ZumiRestartData& data);
// The saved values, or none; the file is gone afterwards in both cases.
std::optional<ZumiRestartData> ZumiTakeRestartData();
