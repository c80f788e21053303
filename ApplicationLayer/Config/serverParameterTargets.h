#pragma once
// Where the server's parameters meet services that may not be in this build yet. A value
// for a service is kept under its target name and handed over as soon as the service
// registers; a one-off notice (analytics event, command) is handed over now or dropped
// with a log line. The converted value is passed, so a service never re-reads raw JSON.
//
// Target names are "<service>.<field>", e.g. "LoginService.auth0ClientId".
#include <json/value.h>

#include <functional>
#include <string>

namespace ServerParameters {

using TargetFunction = std::function<void(const Json::Value&)>;

// Keeps the value and applies it to the registered service, if any.
void Deliver(const std::string& target, const Json::Value& value);
// Hands the notice to the registered service; without one it is dropped (logged once per target).
void Notify(const std::string& target, const Json::Value& value);
// Registers a service's apply function; a value kept for it is applied at once.
void RegisterTarget(const std::string& target, TargetFunction apply);
void UnregisterTarget(const std::string& target);
// The value kept for a target; null when none was delivered.
Json::Value DeliveredValue(const std::string& target);
void ClearTargetsForTesting();

}  // namespace ServerParameters
