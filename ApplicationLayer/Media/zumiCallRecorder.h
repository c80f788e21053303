#pragma once
// The recorder of a call's remote user, as the call tester uses it. Empty while this build
// carries no recording service: the tester then finds no recording and plays its failure
// video in its place.
#include <string>

#include "ApplicationLayer/Network/ZumiHookSlot.h"

class ZumiCallRecorder : public ZumiHookSlot<ZumiCallRecorder> {
public:
    virtual ~ZumiCallRecorder() = default;
    // Records the call's user of that account into `basePath` followed by ".mkv".
    virtual void StartClientByAccount(const std::string& accountName, const std::string& basePath) = 0;
    // Ends every recording in progress and closes its file; nothing when none runs.
    virtual void StopRecording() = 0;
};
