#pragma once
// The URL fetcher for the service's JSON endpoints: JSON request headers, a 10-second
// connection limit, and the reply parsed after every transfer.
#include <json/value.h>

#include <string>

#include "Tools/URL/URL_GETer.h"

namespace zmt {

class URL_json_GETer : public URL_GETer {
public:
    URL_json_GETer();

    // The parsed reply. When the reply did not parse, asserts and logs why first; the value
    // is returned either way.
    Json::Value& json();

    void OnAfterTransfer() override;
    void Reset() override;
    void SetDefaultHeaders() override;

    Json::Value json_value;
    std::string parse_error;  // empty when the reply parsed or no parse was tried
};

}  // namespace zmt
