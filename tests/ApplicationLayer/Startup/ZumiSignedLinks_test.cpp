// Signed portal links: their layout, the encoding, the signature against OpenSSL's SHA-512, and
// the private page through which a link reaches the browser.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiSignedLinks.h"
#include "Tools/Windows/ZumiOpenLink.h"

namespace {

std::string Sha512Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha512(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

const std::string kToken(400, 'T');

TEST(SignedLinks, LayoutAndSignature) {
    const std::string link = BuildAuthenticatedUrlFrom("https://portal.example", "ann@example.org", 1700000000, kToken,
                                                       "invite", {{"invitationSource", "add menu"}, {"a", "1"}});
    const std::string query = "?a=1&invitationSource=add%20menu";
    EXPECT_EQ(link, "https://portal.example/auth/ann%40example%2eorg/1700000000/" +
                        Sha512Hex("ann@example.org1700000000invite" + query + kToken) + "/" + UrlEncode("invite" + query));
    EXPECT_NE(link.find("/invite%3fa%3d1%26invitationSource%3dadd%2520menu"), std::string::npos) << link;
}

TEST(SignedLinks, EmptyParametersEndInThePageAlone) {
    const std::string link = BuildAuthenticatedUrlFrom("https://portal.example", "ann", 5, kToken, "settings/profile", {});
    EXPECT_EQ(link.substr(link.rfind('/') + 1), "settings%2fprofile");
    EXPECT_EQ(link, "https://portal.example/auth/ann/5/" + Sha512Hex("ann5settings/profile" + kToken) + "/settings%2fprofile");
}

TEST(SignedLinks, EncodingKeepsOnlyLettersDigitsAndFiveMarks) {
    EXPECT_EQ(UrlEncode("a b-c~d*e!f(g)h'i.j_k/l?m=n&o"), "a%20b%2dc~d*e!f(g)h'i%2ej%5fk%2fl%3fm%3dn%26o");
    EXPECT_EQ(UrlEncode("\xC3\xA9"), "%c3%a9");
}

TEST(SignedLinks, TheTimeDecides) {
    const auto at = [](int64_t time) { return BuildAuthenticatedUrlFrom("https://p", "ann", time, kToken, "invite", {}); };
    EXPECT_EQ(at(100), at(100));
    EXPECT_NE(at(100), at(101));
}

class SignedLinksOfTheSession : public ::testing::Test {
protected:
    void TearDown() override {
        BuiltInSecrets::Reset(BuiltInSecrets::Secret::SiteToken);
        ZumiRuntimeSettings::Instance().userName = "";
        ServerParameters::ClearTargetsForTesting();
        SetOpenLinkHandlerForTesting(nullptr);
    }
};

TEST_F(SignedLinksOfTheSession, TheInviteLinkUsesTheServersPortalTheUserAndTheToken) {
    EXPECT_EQ(BuildInviteUrl("menu"), "");  // no site token: no link
    BuiltInSecrets::Set(BuiltInSecrets::Secret::SiteToken, kToken);
    EXPECT_EQ(BuildInviteUrl("menu"), "");  // no user signed in
    ZumiRuntimeSettings::Instance().userName = "ann";
    ServerParameters::Deliver("Welcome.userServicesUrl", Json::Value("https://portal.example"));
    const std::string link = BuildInviteUrl("menu");
    ASSERT_EQ(link.rfind("https://portal.example/auth/ann/", 0), 0u) << link;
    EXPECT_NE(link.find("/invite%3finvitationSource%3dmenu"), std::string::npos) << link;
    ServerParameters::Deliver("Welcome.userServicesUrl", Json::Value("http://portal.example"));
    EXPECT_EQ(BuildInviteUrl("menu"), "");  // never over plain http
}

TEST_F(SignedLinksOfTheSession, ALinkReachesTheBrowserThroughAPrivatePage) {
    std::string opened;
    SetOpenLinkHandlerForTesting([&](const std::string& url) {
        opened = url;
        return true;
    });
    const std::string link = "https://portal.example/auth/ann/5/abc/invite%3fx%3d1";
    ASSERT_TRUE(OpenSignedLink(link));
    ASSERT_EQ(opened.rfind("file:///", 0), 0u) << opened;
    const std::string path = opened.substr(7);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(path);
    const std::string page((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(page.find("url=" + link + "\""), std::string::npos) << page;
    unlink(path.c_str());
    EXPECT_FALSE(OpenSignedLink("http://portal.example/x"));
}

}  // namespace
