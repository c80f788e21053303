#pragma once
// The request with which the pre-login and post-login fetches ask the web API for the
// server's parameters, and the reading of parameter values that the server sends either
// in their JSON type or as decimal text.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Tools/URL/json_GETer.h"

namespace ServerParameters {

// A JSON fetch that describes the client in four extra headers: OS, Ver, X-Language, X-MSI.
class parameters_GETer : public zmt::URL_json_GETer {
public:
    void SetDefaultHeaders() override;
};

// The global settings file registers where the user-interface language is read. Until it
// does, and while it gives an empty text, the header says "en-US".
void SetLanguageSource(std::function<std::string()> source);

}  // namespace ServerParameters

// Each throws std::runtime_error when the value has neither a usable JSON type nor is text.
int32_t JsonValueAsInt(const Json::Value& value);
uint32_t JsonValueAsUInt(const Json::Value& value);
uint64_t JsonValueAsUInt64(const Json::Value& value);
bool JsonValueAsBool(const Json::Value& value);
