#pragma once
// A blocking download of one address into one file, with the proxy of the address, the
// proxy sign-in prompt and progress reports. The updater fetches its packages with it.
#include <cstdint>
#include <functional>
#include <string>

// Results below 0; 0 or more is the number of bytes written.
inline constexpr int kDownloadNoHandle = -1;      // no transfer handle could be had
inline constexpr int kDownloadNoAnswer = -2;      // the server could not be reached or gave no answer
inline constexpr int kDownloadCredentials = -4;   // the proxy still asked for credentials after the prompt
inline constexpr int kDownloadCannotCreate = -5;  // the file could not be created
inline constexpr int kDownloadShortWrite = -6;    // a write to the file wrote fewer bytes than were read
inline constexpr int kDownloadCutShort = -7;      // the transfer broke off, stalled or grew past the limit

struct DownloadLimits {
    // More than this many bytes ends the transfer.
    uint64_t maxBytes = 512ull << 20;
    // Fewer than lowSpeedBytes a second for lowSpeedSeconds ends the transfer.
    long lowSpeedBytes = 1024;
    long lowSpeedSeconds = 120;
};

// Bytes received so far; called at most every 500 ms, on the downloading thread.
using DownloadProgress = std::function<void(uint64_t bytes)>;

// Downloads url into path (created 0600, never through a link; replaced when it exists).
// A 404 answer writes nothing and gives 0. A file left by a failed transfer is the caller's
// to remove.
int zumiURLDownloadFile(const std::string& url, const std::string& path, const DownloadProgress& progress = {},
                        const DownloadLimits& limits = {});

// Tests: the CA bundle the downloads trust (empty: the usual one).
void SetDownloadCaFileForTesting(const std::string& path);
