/*
 * Builds portal links signed with SHA-512 and hands them to the browser through a local HTML page.
 * BuildInviteUrl goes through BuildAuthenticatedUrl, which gathers the user name, site token,
 * portal base and current time for BuildAuthenticatedUrlFrom, whose result depends on its
 * arguments alone. When one of the first three is missing the link is an empty string, which
 * OpenSignedLink refuses for lacking the https prefix. PortalPageUrl shares the host lookup but
 * signs nothing.
 */
#include "ApplicationLayer/Startup/ZumiSignedLinks.h"

#include <cryptopp/sha.h>

#include <ctime>
#include <random>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Files.h"
#include "Platform/Folders.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {

const char kLinkHex[] = "0123456789abcdef";

// The portal's host: the server's "userServicesUrl", else the install value, else the built-in one.
std::string PortalBase() {
    std::string host;
    const Json::Value delivered = ServerParameters::DeliveredValue("Welcome.userServicesUrl");
    // A delivered value that is not a string, or is empty, counts as absent and the next source is
    // tried.
    if (delivered.isString()) host = delivered.asString();
    if (host.empty()) ReadClientRegistryStringSilently("UserServicesHost", host);
    if (host.empty()) host = zumi::constants::kBuiltInWebServiceHost;
    return HttpsBaseUrl(host);
}

// HTML-attribute text of a link that holds only encoded bytes and URL punctuation.
std::string AttributeText(const std::string& text) {
    // One pass over the input, so the "&" of an inserted entity is not escaped again: a&b becomes
    // a&amp;b. Apostrophes pass unchanged, so the result belongs in double-quoted attributes only.
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace

std::string BuildAuthenticatedUrlFrom(const std::string& base, const std::string& loginId, int64_t time,
                                      const std::string& siteToken, const std::string& page,
                                      const std::map<std::string, std::string>& query) {
    std::string parameters;
    // The map's sorted order fixes the text that gets signed: a=1 and b=2 give "?a=1&b=2", and an
    // empty map adds nothing.
    for (const auto& [name, value] : query) parameters += (parameters.empty() ? "?" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
    const std::string stamp = std::to_string(time);
    // The login and page enter the digest unencoded, the parameters encoded once. The order of the
    // parts is part of the signature.
    const std::string signedText = loginId + stamp + page + parameters + siteToken;
    CryptoPP::SHA512 sha;
    CryptoPP::byte digest[CryptoPP::SHA512::DIGESTSIZE];
    sha.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(signedText.data()), signedText.size());
    std::string signature;
    for (CryptoPP::byte b : digest) {
        // High half first: byte 0xA7 becomes "a7", so the 64-byte digest yields 128 characters.
        signature += kLinkHex[b >> 4];
        signature += kLinkHex[b & 0x0F];
    }
    // Page and query are encoded together as the last path segment, so parameter values are
    // encoded a second time here, after signing.
    return base + "/auth/" + UrlEncode(loginId) + "/" + stamp + "/" + signature + "/" + UrlEncode(page + parameters);
}

// The path is appended as it stands, so it must bring its own leading slash and any encoding it
// needs.
std::string PortalPageUrl(const std::string& path) {
    const std::string base = PortalBase();
    return base.empty() ? std::string() : base + path;
}

std::string BuildAuthenticatedUrl(const std::string& page, std::map<std::string, std::string> query) {
    const std::string loginId = ZumiRuntimeSettings::Instance().userName.get();
    const std::optional<std::string> siteToken = BuiltInSecrets::Require(BuiltInSecrets::Secret::SiteToken, "signed web links");
    if (!siteToken) return {};
    if (loginId.empty()) {
        zumiLog("BuildAuthenticatedUrl: no signed-in user, no link", 0);
        return {};
    }
    const std::string base = PortalBase();
    if (base.empty()) {
        zumiLog("BuildAuthenticatedUrl: the portal host does not use https, no link", 0);
        return {};
    }
    // The time is taken at each call, so a link built later carries another stamp and signature.
    return BuildAuthenticatedUrlFrom(base, loginId, static_cast<int64_t>(std::time(nullptr)), *siteToken, page, query);
}

std::string BuildInviteUrl(const std::string& source) { return BuildAuthenticatedUrl("invite", {{"invitationSource", source}}); }

bool OpenSignedLink(const std::string& url) {
    if (url.rfind("https://", 0) != 0) {
        zumiLog("OpenSignedLink: refused, not an https link", 0);
        return false;
    }
    std::string why;
    const std::string folder = zplat::Folders::PrivateTemp(&why);
    if (folder.empty()) {
        zumiLog("OpenSignedLink: no private folder for the page: " + why, 0);
        return false;
    }
    std::random_device random;
    const std::string path = folder + "/portal-" + std::to_string(random()) + std::to_string(random()) + ".html";
    const std::string target = AttributeText(url);
    // The refresh moves on after zero seconds; the anchor holds the same target for a browser that
    // does not follow it.
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\"></head><body><a href=\"" + target +
                             "\">Zumi</a></body></html>\n";
    if (!zplat::WriteFileAtomically(path, page, 0600, &why)) {
        zumiLog("OpenSignedLink: the page could not be written: " + why, 0);
        return false;
    }
    return OpenLocalPage(path);
}
