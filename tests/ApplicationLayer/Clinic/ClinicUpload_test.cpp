// Uploads into the patient's record and the stored visit metadata.
#include <fstream>

#include "ApplicationLayer/Clinic/Service/ClinicRegistration.h"
#include "ClinicTestSupport.h"
#include "UIAbstraction/NotificationActions.h"

namespace clinictest {
namespace {

class ClinicUpload : public ClinicFixture {
protected:
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = ::testing::TempDir() + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    Json::Value Metadata(const std::string& endpoint, bool platform = true) {
        Json::Value m;
        m["target"]["id"] = "m-1";
        m["target"]["type"] = "user";
        m["clinic"]["code"] = "acct";
        m["clinic"]["api_endpoint"] = endpoint;
        if (platform) m["platform"]["id"] = "pa";
        return m;
    }
    zumitest::TestRequest Upload() {
        for (const auto& r : server.Requests())
            if (r.Path().find("files/batch") != std::string::npos) return r;
        return {};
    }
};

TEST_F(ClinicUpload, TheFormCarriesItsFieldsInOrderWithThePlatformsCredentialsOnItsOwnOrigin) {
    server.Route("POST", "/pa/api/api_v3/files/batch", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    ClinicAPI::login("pa");
    ASSERT_FALSE(ClinicAPI::uploadFile(File("scan.pdf", "%PDF-1"), Metadata(pa.BaseUrl())));
    const auto r = Upload();
    EXPECT_EQ(r.Header("X-ApiToken"), pa.Token());
    EXPECT_EQ(r.Header("X-ApiKey"), "key-a");
    EXPECT_EQ(r.Header("X-AccountCode"), "acct");
    EXPECT_NE(r.Header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
    const size_t id = r.body.find("name=\"meta.target.id\"");
    const size_t type = r.body.find("name=\"meta.target.type\"");
    const size_t category = r.body.find("name=\"meta.category\"");
    const size_t file = r.body.find("name=\"files.0.file\"; filename=\"scan.pdf\"");
    ASSERT_NE(file, std::string::npos) << r.body;
    EXPECT_TRUE(id < type && type < category && category < file);
    EXPECT_NE(r.body.find("Content-Type: application/pdf"), std::string::npos);
    EXPECT_NE(r.body.find("user_document"), std::string::npos);
}

TEST_F(ClinicUpload, AnotherOriginNeverGetsThePlatformsTokenOrKey) {
    server.Route("POST", "/elsewhere/api_v3/files/batch", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    ClinicAPI::login("pa");
    ASSERT_FALSE(ClinicAPI::uploadFile(File("a.txt", "x"), Metadata(server.LocalhostUrl("/elsewhere/"))));
    const auto r = Upload();
    EXPECT_FALSE(r.HasHeader("X-ApiToken"));
    EXPECT_FALSE(r.HasHeader("X-ApiKey"));
    EXPECT_EQ(r.Header("X-AccountCode"), "acct");
}

// The "Upload for ..." button of a saved snapshot's notification sends the file to the visit's
// record; a button of another kind beside it (the control) reaches the runners before this one.
TEST_F(ClinicUpload, TheNotificationsUploadButtonSendsTheFileToTheVisitsRecord) {
    server.Route("POST", "/pa/api/api_v3/files/batch", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    ClinicAPI::login("pa");
    const NotificationActionHooks saved = NotificationActionHooks::Get();
    std::vector<std::string> passedOn;
    NotificationActionHooks before;
    before.run = [&passedOn](const Json::Value& action, const std::string&) {
        passedOn.push_back(action["action"].asString());
    };
    NotificationActionHooks::Set(before);
    RegisterClinicNotificationActions();

    CNotificationGoToUIAction("video_window").Execute("zumi0");
    EXPECT_EQ(passedOn, std::vector<std::string>{"goto_ui"});
    CNotificationUploadFileAction(File("shot.png", "PNG-bytes"), Metadata(pa.BaseUrl())).Execute("zumi0");
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !Upload().body.empty(); }, std::chrono::seconds(30)));
    const auto r = Upload();
    EXPECT_NE(r.body.find("filename=\"shot.png\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("PNG-bytes"), std::string::npos) << r.body;
    EXPECT_EQ(passedOn.size(), 1u);
    NotificationActionHooks::Set(saved);
}

TEST_F(ClinicUpload, TheMimeTypeFollowsTheExtensionExactly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.pdf", "application/pdf"}, {"a.png", "image/png"}, {"a.PNG", "application/octet-stream"},
        {"a.jpg", "image/jpeg"},      {"a.jpeg", "image/jpeg"}, {"a.txt", "text/plain"},
        {"a.json", "application/json"}, {"a.html", "text/html"}, {"noext", "application/octet-stream"},
        {"dir.d/noext", "application/octet-stream"}};
    for (const auto& [name, type] : cases) EXPECT_EQ(ClinicAPI::uploadContentType(name), type) << name;
}

TEST_F(ClinicUpload, EachMissingFieldAndAnEmptyFileAreRefusedWithoutARequest) {
    const std::string file = File("a.txt", "x");
    struct Case {
        const char* a;
        const char* b;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{"clinic", "api_endpoint", "missing clinic (api_endpoint or file_upload_api_url)"},
                                          {"target", "id", "missing target id"},
                                          {"target", "type", "missing target type"},
                                          {"clinic", "code", "missing clinic code"}}) {
        Json::Value m = Metadata(pa.BaseUrl());
        m[c.a].removeMember(c.b);
        const auto e = ClinicAPI::uploadFile(file, m);
        ASSERT_TRUE(e) << c.b;
        EXPECT_EQ(e->code, "-1");
        EXPECT_EQ(e->message, c.message);
    }
    const auto empty = ClinicAPI::uploadFile(File("empty.txt", ""), Metadata(pa.BaseUrl()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message, "unable to open file");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClinicUpload, MetadataIsKeptForOneTargetUntilCleared) {
    Json::Value first = Metadata("https://x/");
    first["target"]["first_name"] = "Ann";
    ClinicAPI::setVisitMetaData(first);
    Json::Value more;
    more["target"]["id"] = "m-1";
    more["target"]["last_name"] = "Lee";
    ClinicAPI::setVisitMetaData(more);
    Json::Value other = Metadata("https://y/");
    other["target"]["id"] = "m-2";
    ClinicAPI::setVisitMetaData(other);
    Json::Value meta;
    std::string name;
    ASSERT_TRUE(ClinicAPI::getCurrentVisitMetaDataAndName(meta, name));
    EXPECT_EQ(meta["target"]["id"].asString(), "m-1");
    EXPECT_EQ(meta["clinic"]["api_endpoint"].asString(), "https://x/");
    EXPECT_EQ(name, "Ann Lee");
    ClinicAPI::clearVisitMetaData();
    EXPECT_FALSE(ClinicAPI::getCurrentVisitMetaDataAndName(meta, name));
    ClinicAPI::setVisitMetaData(other);
    ASSERT_TRUE(ClinicAPI::getCurrentVisitMetaDataAndName(meta, name));
    EXPECT_EQ(meta["target"]["id"].asString(), "m-2");
}

}  // namespace
}  // namespace clinictest
