// Reading the web sign-in's answer: kept apart from the request so that the reader can be
// exercised on its own. The answer carries credentials: values are never logged, keys are.
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"

#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"

std::optional<ZumiWebSignIn::SignInReply> ZumiWebSignIn::ReadSignInReply(const Json::Value& reply) {
    const Json::Value status = reply.isObject() ? reply["status"] : Json::Value();
    if (!(status.isIntegral() && status.asLargestInt() == 200)) return std::nullopt;
    const zplat::JsonMembers members(reply, [](const std::string& key) {
        zumiLog("LoginWith: malformed value of \"" + key + "\" in the reply", 0);
    });
    SignInReply out;
    out.email = members.String("email").value_or("");
    out.token = members.String("xmpp_token").value_or("");
    out.series = members.String("xmpp_serial").value_or("");
    out.newUser = members.Bool("new_user").value_or(false);
    return out;
}
