#pragma once
// After a call: whether to ask the user to rate it, and the answer as one analytics record
// (with the log uploaded when the user attached it).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

// Takes the ended calls' identifiers from the call-quality service and decides; true when the
// survey is to be shown (the time of this survey is then stored).
bool ShouldShowCallSurvey();
// The decision's rules on given facts (no clock, no settings), for its callers and tests.
struct CallSurveyFacts {
    std::vector<std::pair<UID, std::string>> participants;
    std::string lastTestUser;
    bool disableCallSurvey = false;
    bool internalCallSurvey = false;
    int32_t periodDays = 0;
    uint64_t now100ns = 0;        // since 1970-01-01 UTC
    uint64_t lastShown100ns = 0;  // since 1970-01-01 UTC
};
bool CallSurveyDecision(const CallSurveyFacts& facts);

// The account name of the last test-call user (the demo contact's echo call).
void SetLastCallTestUser(const std::string& account);

// Sends the answer ("client_survey_feedback"); with sendLog the log is uploaded first.
void SendCallSurveyFeedback(const std::string& comment, int32_t rating, bool sendLog);
// The last decision's participants.
std::vector<std::pair<UID, std::string>> LastCallParticipants();
// The comment as sent: its first 2048 bytes.
std::string CallSurveyCommentText(const std::string& comment);
