#pragma once
// Log lines of the audio components, built with "%1%" placeholders.
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

inline void ZumiAudioLog(const ZumiFormat& message, int level) { zumiLog(message.str(), level); }
