#include "Tools/URL/json_GETer.h"

#include "Platform/Json.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace zmt {

URL_json_GETer::URL_json_GETer() : json_value(Json::nullValue) {
    // A reply over the reader's limit could not be parsed anyway: a byte past it is enough.
    max_body = static_cast<uint32_t>(zplat::JsonLimits{}.maxBytes + 1);
}

Json::Value& URL_json_GETer::json() {
    if (!parse_error.empty()) {
        ZUMI_ASSERT(false);
        zumiLog(Describe() + " json parse error:" + parse_error, 0);
    }
    return json_value;
}

void URL_json_GETer::Reset() {
    parse_error.clear();
    // An object or array stays of its kind, emptied; any other value becomes null.
    if (json_value.isObject() || json_value.isArray())
        json_value.clear();
    else
        json_value = Json::Value(Json::nullValue);
    URL_GETer::Reset();
}

void URL_json_GETer::SetDefaultHeaders() {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    URL_GETer::SetDefaultHeaders();
}

void URL_json_GETer::OnAfterTransfer() {
    const std::string mediaType = content_type.empty() ? std::string() : content_type.front();
    const bool wrongType = !mediaType.empty() && mediaType != "application/json";
    const bool success = IsSuccess();
    if (!success && wrongType) return;
    const std::string text = body.str();
    if (text.empty() && !success) return;

    zplat::JsonParseResult parsed = zplat::ParseJson(text);
    if (parsed) {
        json_value = std::move(*parsed.value);
        return;
    }
    parse_error = parsed.error;
    if (wrongType) {
        stored_error = boost::system::error_code(kNotExpectedType, error_category());
        parse_error = (ZumiFormat("Content-type %1% is not application/json") % mediaType).str();
        return;
    }
    if (parse_error.empty()) parse_error = "inexplicable";
    stored_error = boost::system::error_code(kCannotParse, error_category());
}

}  // namespace zmt
