// Reading the organisation look-up's answer: kept apart from the service so that the reader
// can be exercised on its own.
#include "ApplicationLayer/Login/LoginService.h"

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {

void Malformed(const char* key) {
    zumiLog((ZumiFormat("OrgInfoForUser: malformed value of \"%1%\", skipped") % key).str(), 1);
}

// "ephemeral": boolean as is, number as non-zero; other non-empty values are refused.
void ReadEphemeral(const Json::Value& root, bool& out) {
    const Json::Value& v = root["ephemeral"];
    if (v.isNull() || ((v.isArray() || v.isObject()) && v.empty())) return;
    if (v.isBool())
        out = v.asBool();
    else if (v.isNumeric())
        out = v.asDouble() != 0;
    else
        zumiLog("OrgInfoForUser: ephemeral value is not convertible to a bool", 1);
}

// A text member; one of another type (null aside) is skipped with a log line.
void ReadText(const Json::Value& root, const char* key, std::string& out) {
    const Json::Value& v = root[key];
    if (v.isString())
        out = v.asString();
    else if (!v.isNull())
        Malformed(key);
}

}  // namespace

LoginService::OrgInfo LoginService::ReadOrgInfo(const Json::Value& reply) {
    OrgInfo info;
    if (!reply.isObject()) return info;
    const Json::Value* root = &reply;
    const Json::Value& providers = reply["providers"];
    if (providers.isArray() && !providers.empty()) root = &providers[0];
    if (!root->isObject()) {
        Malformed("providers");
        return info;
    }
    ReadText(*root, "orgName", info.name);
    ReadText(*root, "orgId", info.orgId);
    ReadText(*root, "connection", info.connection);
    ReadEphemeral(*root, info.ephemeral);
    ReadText(*root, "provider", info.provider);
    ReadText(*root, "type", info.type);
    ReadText(*root, "domain", info.domain);
    ReadText(*root, "name", info.name);
    const Json::Value& data = (*root)["data"];
    if (data.isNull()) return info;
    if (!data.isObject()) {
        Malformed("data");
        return info;
    }
    ReadText(data, "client_id", info.clientId);
    std::string loginUrl;
    ReadText(data, "login_url", loginUrl);
    // The login URL receives credentials: only https is taken.
    if (loginUrl.empty() || IsHttpsUrl(loginUrl))
        info.loginUrl = loginUrl;
    else
        zumiLog("OrgInfoForUser: login_url refused, it does not use https", 0);
    ReadText(data, "configuration", info.configuration);
    ReadText(data, "org_id", info.orgId);
    ReadText(data, "connection", info.connection);
    ReadText(data, "domain", info.domain);
    ReadEphemeral(data, info.ephemeral);
    return info;
}
