#include "ApplicationLayer/Config/ServerParameters.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <strings.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace ServerParameters {

namespace {

std::mutex& LanguageMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::string()>& LanguageSource() {
    static std::function<std::string()> source;
    return source;
}

std::string CurrentLanguage() {
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(LanguageMutex());
        source = LanguageSource();
    }
    if (!source) {
        static std::once_flag logged;
        std::call_once(logged, [] { zumiLog("parameters_GETer: no global settings yet, language en-US", 1); });
        return {};
    }
    return source();
}

}  // namespace

void SetLanguageSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(LanguageMutex());
    LanguageSource() = std::move(source);
}

void parameters_GETer::SetDefaultHeaders() {
    char os[256] = {};
    GetWindowsVersionText(os, sizeof os);
    headers = curl_slist_append(headers, (ZumiFormat("OS: %1%") % os).str().c_str());
    headers = curl_slist_append(headers, (ZumiFormat("Ver: %1%") % GetAppVersion()).str().c_str());
    std::string language = CurrentLanguage();
    if (language.empty()) language = "en-US";
    headers = curl_slist_append(headers, (ZumiFormat("X-Language: %1%") % language).str().c_str());
    headers = curl_slist_append(headers, IsMsiInstall() ? "X-MSI: true" : "X-MSI: false");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    URL_GETer::SetDefaultHeaders();
}

}  // namespace ServerParameters

// The text conversions saturate where the C functions would overflow: the values the
// server's Windows clients have always read (atoi and strtoul there stop at the limits).
int32_t JsonValueAsInt(const Json::Value& value) {
    if (value.isInt()) return value.asInt();
    if (!value.isString()) throw std::runtime_error("Input JSON value is neither an int nor a string");
    const long long parsed = std::strtoll(value.asCString(), nullptr, 10);
    if (parsed > INT32_MAX) return INT32_MAX;
    if (parsed < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(parsed);
}

uint32_t JsonValueAsUInt(const Json::Value& value) {
    if (value.isUInt()) return value.asUInt();
    if (!value.isString()) throw std::runtime_error("Input JSON value is neither an uint nor a string");
    // strtoul with a 32-bit result: a leading "-" negates modulo 2^32, overflow gives the maximum.
    const char* text = value.asCString();
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
    const uint32_t result = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

uint64_t JsonValueAsUInt64(const Json::Value& value) {
    switch (value.type()) {
    case Json::uintValue:
        return value.asUInt64();
    case Json::intValue:
        if (value.asInt64() >= 0) return value.asUInt64();
        break;
    case Json::realValue: {
        const double d = value.asDouble();
        // 18446744073709551616.0 is 2^64, exactly representable.
        if (d >= 0.0 && d < 18446744073709551616.0 && d == static_cast<double>(static_cast<uint64_t>(d)))
            return static_cast<uint64_t>(d);
        break;
    }
    case Json::stringValue:
        return std::strtoull(value.asCString(), nullptr, 10);
    default:
        break;
    }
    throw std::runtime_error("Input JSON value is neither an uint64_t nor a string");
}

bool JsonValueAsBool(const Json::Value& value) {
    if (!value.isString()) return value.asBool();
    const char* text = value.asCString();
    if (strcasecmp(text, "true") == 0) return true;
    if (strcasecmp(text, "false") == 0) return false;
    throw std::runtime_error("Input JSON is a string and not convertible to a bool");
}
