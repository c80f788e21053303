#pragma once
// The analytics client: small JSON records posted to the ZodeZU message-queue service, one
// HTTPS request per record on the global concurrent queue 1, tried once on the primary host
// and once on the fallback host. A sender never waits and is never told of a failure.
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Tools/URL/URL_GETer.h"

// One record on its way: the getter with the queue and the body it posts.
class VavaPOSTer : public zmt::URL_GETer {
public:
    VavaPOSTer();
    ~VavaPOSTer() override;

    // The request with its fallback, with the current project id.
    void post();
    void post_helper(const std::string& projectId);
    void SetDefaultHeaders() override;
    std::string BuildURL(const std::string& host, const std::string& projectId) const;

    std::string queue;
    std::string bodyText;
    bool success = false;
    // Each attempt's bound, from the connect to the answer's end: a queue service that takes
    // the request and never answers would otherwise hold the shared pool's thread (or the
    // caller of VavaPostSync) for good, and the fallback host would never be tried.
    uint32_t attempt_limit_ms = 60 * 1000;
};

// Completes the record with the common members and posts it; returns at once. Records are
// dropped while the call-quality service does not run, and while too many wait already.
void VavaSendAsyncAnalytics(Json::Value record, const std::string& queue);
// {"event_name": name, "extra": extra} to "zodezu_events".
void VavaSendEvent(Json::Value extra, const std::string& eventName);
// 0 install now, 1 remind me, 2 exit; any other kind sends nothing.
void VavaSendUpdatePromptEvent(int kind);
void VavaSendLoginUUIDEvent(const std::string& uuid);
void VavaSendLoginReport(const std::string& accountId, const std::map<std::string, std::string>& texts,
                         const std::map<std::string, int32_t>& numbers);
// Posts a ready body on the calling thread; true when a request succeeded.
bool VavaPostSync(std::string queue, const std::string& body);
// The same, as the streams of text (the log funnel) post their messages.
bool VavaPostMessage(const std::string& body, const std::string& queue);

void SetZodeZUDomain(const std::string& domain);
std::string GetZodeZUDomain();
void SetZodeZUMeetingName(const std::string& name);
// The server switch "disableZodeZU": while on, no request is made.
void SetZodeZUDisabled(bool disabled);
bool ZodeZUDisabled();

// Adds the common members; false (the record is to be dropped) while the call-quality
// service does not run.
bool VavaAddCommonFields(Json::Value& record, const std::string& accountId);
// Local time minus UTC now, as "+05:30", "-08:00", "+00:00".
std::string FormatUTCOffset();
// The record's JSON text: one member per line, a tab per level, members sorted by key.
std::string ZodeZUStyledText(const Json::Value& value);

// Records accepted and not yet done (waiting for a worker or in flight), and the bound.
size_t ZodeZUPendingCount();
inline constexpr size_t kZodeZUMaxPending = 500;

// Puts the client behind the senders that exist without it: the UI's click and event hook,
// the server parameters' event notices, the switch and the domain.
void ZodeZURegisterSenders();
