#pragma once
// Two small conversations with the web API: which bridge region the client belongs to,
// and the user's acceptance of the privacy terms. Both run on the global concurrent queue.
#include <cstdint>
#include <string>

// Looks the region up at the current regionUrl (nothing when it is empty).
void RefreshRegion();
// One lookup: at most two attempts; true when a region was stored. An answer that arrives after
// the session it was asked for ended (sign-out resets the settings) is dropped.
bool LookUpRegion(const std::string& url);
// Stores a non-empty region with its address and reports it to analytics.
void UpdateRegion(const std::string& region, const std::string& ip, uint64_t elapsedMs);

// Marks the terms accepted and tells the web API.
void SetGDPRAccepted();
// The post itself: at most three attempts; true when one succeeded.
bool PostGDPRAccepted();

// The web API's credentials go only over https to the web API's own origin.
bool MayCarryWebApiCredentials(const std::string& url);
