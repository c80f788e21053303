// Crash dumps of earlier runs: packed, sent once and deleted; and sent only with the install
// value's consent, only over HTTPS to the configured storage, only up to the size cap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <filesystem>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tools/URL/URL_GETer.h"
#include "Windows/main/CrashDumpUploader.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

namespace {
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string Gunzip(const std::string& path) {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) return "(not gzip)";
    std::string out;
    char buffer[4096];
    int n;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    gzclose(gz);
    return out;
}

class DumpUpload : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zumi-dumpup-XXXXXX";
        dir_ = mkdtemp(tmpl);
        uploader_.deleteDumps = true;
        uploader_.allowed = [] { return true; };
        uploader_.upload = [this](const std::string& packed) {
            sent_.push_back(Gunzip(packed));
            return answer_;
        };
    }
    void TearDown() override {
        uploader_.allowed = nullptr;
        uploader_.upload = nullptr;
        uploader_.deleteDumps = true;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Dump(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::string dir_;
    CrashDumpUploader& uploader_ = CrashDumpUploader::Instance();
    std::vector<std::string> sent_;
    bool answer_ = true;
    std::atomic<bool> cancel_{false};
};

TEST_F(DumpUpload, StopsAtADumpThatCannotBeReadAndLeavesTheRest) {
    const std::string a = Dump("a.dmp", "first dump"), c = Dump("c.dmp", "third");
    const std::string b = dir_ + "/b.dmp";  // listed, but gone
    uploader_.UploadCrashDumps({a, b, c}, cancel_);
    EXPECT_EQ(sent_, std::vector<std::string>{"first dump"});
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(a + ".gz"));
    EXPECT_FALSE(Exists(b + ".gz"));
    EXPECT_TRUE(Exists(c));
}

TEST_F(DumpUpload, ALinkNamedLikeADumpIsNotFollowed) {
    // Put there after the list was read: its target must not leave the machine.
    const std::string a = Dump("a.dmp", "first dump");
    const std::string secret = Dump("secret.key", "private");
    const std::string b = dir_ + "/b.dmp";
    ASSERT_EQ(symlink(secret.c_str(), b.c_str()), 0);
    uploader_.UploadCrashDumps({a, b}, cancel_);
    EXPECT_EQ(sent_, std::vector<std::string>{"first dump"});
    EXPECT_FALSE(Exists(b + ".gz"));
    EXPECT_TRUE(Exists(secret));
}

TEST_F(DumpUpload, AFailedUploadDeletesTheDumpAllTheSameAndAnEmptyDumpIsSent) {
    answer_ = false;
    const std::string a = Dump("a.dmp", "");
    uploader_.UploadCrashDumps({a}, cancel_);
    EXPECT_EQ(sent_, std::vector<std::string>{""});
    EXPECT_FALSE(Exists(a));
}

TEST_F(DumpUpload, WithoutDeletingTheDumpStaysAndItsPackedCopyGoes) {
    uploader_.deleteDumps = false;
    const std::string a = Dump("a.dmp", "kept");
    uploader_.UploadCrashDumps({a}, cancel_);
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(Exists(a));
    EXPECT_FALSE(Exists(a + ".gz"));
}

TEST_F(DumpUpload, WithoutConsentNothingIsPackedSentOrDeleted) {
    uploader_.allowed = [] { return false; };
    const std::string a = Dump("a.dmp", "private");
    uploader_.UploadCrashDumps({a}, cancel_);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(Exists(a));
    EXPECT_FALSE(Exists(a + ".gz"));
}

// Only a plain file is a dump. A link named like a dump must not send the private file it
// points at, and a pipe must not hold the worker for ever; the plain dump before it is the
// control, and the call stops at the odd one as at any dump it cannot open.
TEST_F(DumpUpload, ALinkOrAPipeNamedLikeADumpIsNotSent) {
    const std::string secret = dir_ + "/private.key";
    std::ofstream(secret) << "not for the storage";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"link to a private file", [&](const std::string& p) { ASSERT_EQ(symlink(secret.c_str(), p.c_str()), 0); }},
        {"pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent_.clear();
        const std::string a = Dump("a.dmp", "plain dump"), odd = dir_ + "/odd.dmp", later = Dump("z.dmp", "later");
        c.make(odd);
        std::future<void> worker =
            std::async(std::launch::async, [&] { uploader_.UploadCrashDumps({a, odd, later}, cancel_); });
        const bool ended = worker.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended) {
            // A worker held by the pipe: let it go so that the test ends.
            const int w = open(odd.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) close(w);
        }
        worker.get();
        EXPECT_TRUE(ended);
        EXPECT_EQ(sent_, std::vector<std::string>{"plain dump"});
        EXPECT_TRUE(Exists(later));
        std::ifstream in(secret);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not for the storage");
        unlink(odd.c_str());
        unlink(later.c_str());
    }
}

// A dump whose packed copy cannot be written whole (a full disk; here a file size limit) is
// neither sent nor deleted, and no partial copy is left. The same dump packs and goes whole
// without the limit (the control).
TEST_F(DumpUpload, ADumpThatCannotBePackedWholeStaysAndIsNotSent) {
    std::string data(256 * 1024, '\0');
    // Random bytes, which do not pack smaller than the limit.
    std::mt19937 bytes(7);
    for (char& ch : data) ch = static_cast<char>(bytes() >> 24);
    const std::string a = Dump("a.dmp", data);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto packUnderALimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        uploader_.UploadCrashDumps({a}, cancel_);
        const int faults = (Exists(a) ? 0 : 1) | (sent_.empty() ? 0 : 2) | (Exists(a + ".gz") ? 4 : 0);
        std::filesystem::remove_all(dir_);
        std::_Exit(faults);
    };
    EXPECT_EXIT(packUnderALimit(), ::testing::ExitedWithCode(0), "");
    uploader_.UploadCrashDumps({a}, cancel_);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(sent_[0] == data);
    EXPECT_FALSE(Exists(a));
}

// Consent is the install value "CrashDumpUpload" being "1". A value of another kind, missing,
// or one whose UTF-8 form is longer than it looks (non-Latin letters) is no consent, and
// reading it never throws out of the uploader.
TEST(DumpUploadConsent, OnlyTheInstallValueOneConsents) {
    zumi_test::RegistrySandbox sandbox("zumi-dumpconsent-test");
    std::string wide;
    for (int i = 0; i < 7; ++i) wide += "\xE4\xB8\xAD";  // 7 units, 21 bytes
    struct Case {
        const char* what;
        std::optional<std::string> value;
        bool allowed;
    };
    const Case cases[] = {{"one", "1", true}, {"zero", "0", false}, {"missing", std::nullopt, false},
                          {"one and more", "1 ", false}, {"non-Latin letters", wide, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(sandbox.machine.parent_path());
        std::ofstream(sandbox.machine) << "{\"Software\\\\Zumi\\\\Client\": {"
                                       << (c.value ? "\"CrashDumpUpload\": {\"type\": \"string\", \"data\": \"" +
                                                         *c.value + "\"}"
                                                   : std::string())
                                       << "}}";
        bool allowed = !c.allowed;
        EXPECT_NO_THROW(allowed = DumpUploadTargetFromSettings().allowed);
        EXPECT_EQ(allowed, c.allowed);
    }
}

// The real upload against an HTTPS server on 127.0.0.1.
TEST(DumpUploadFile, OnlyWithConsentOverHttpsToTheConfiguredHostAndUpToTheCap) {
    zumitest::HttpsTestServer storage;
    storage.Route("POST", "/dumps", zumitest::TestResponse{204, {}, ""});
    // Even a redirect to the same storage is not followed: the address is the configured one.
    storage.Route("POST", "/moved", zumitest::HttpsTestServer::Redirect(307, storage.Url("/dumps")));
    zumitest::HttpsTestServer::Options plainOptions;
    plainOptions.tls = false;
    zumitest::HttpsTestServer plain(plainOptions);
    plain.Route("POST", "/dumps", zumitest::TestResponse{204, {}, ""});
    char tmpl[] = "/tmp/zumi-dumpfile-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string packed = dir + "/ann_exception_0.dmp.gz";
    std::ofstream(packed) << std::string(1000, 'z');
    const std::string ca = storage.CaFile();

    struct Case {
        const char* name;
        bool allowed;
        std::string url;
        uint64_t cap;
        bool success;
        size_t requests;
    };
    const Case cases[] = {
        {"no consent", false, storage.Url("/dumps"), 1u << 20, false, 0},
        {"plain http", true, plain.Url("/dumps"), 1u << 20, false, 0},
        {"over the cap", true, storage.Url("/dumps"), 999, false, 0},
        {"redirect", true, storage.Url("/moved"), 1u << 20, false, 1},
        {"sent", true, storage.Url("/dumps"), 1000, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage.ClearRequests();
        plain.ClearRequests();
        DumpUploadTarget target;
        target.allowed = c.allowed;
        target.url = c.url;
        target.accessKeyId = "AKID";
        target.policy = "POLICY";
        target.signature = "SIG";
        target.maxBytes = c.cap;
        target.prepareGetter = [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); };
        EXPECT_EQ(UploadDumpFile(packed, target), c.success);
        const auto requests = storage.Requests();
        EXPECT_EQ(requests.size(), c.requests);
        EXPECT_TRUE(plain.Requests().empty());
        if (c.success && !requests.empty()) {
            const std::string& body = requests[0].body;
            for (const char* field : {"AWSAccessKeyId", "Policy", "Signature", "acl", "key", "file"})
                EXPECT_NE(body.find(std::string("name=\"") + field + "\""), std::string::npos) << field;
            EXPECT_NE(body.find("win_ann_exception_0_"), std::string::npos);
            EXPECT_NE(body.find("name=\"file\"; filename=\"win_ann_exception_0_"), std::string::npos);
            EXPECT_NE(body.find("Content-Type: application/octet-stream"), std::string::npos);
            EXPECT_NE(body.find("private"), std::string::npos);
            EXPECT_NE(body.find(std::string(1000, 'z')), std::string::npos);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

namespace {

// The key under which the storage keeps a dump: "win_", the file's name without its
// extensions, "_", twenty letters a to y, ".dmp.gz"; and no path, no request and no log line.
// Consent given, the stand-in storage's address and its certificate trusted.
DumpUploadTarget ConsentedTarget(zumitest::HttpsTestServer& storage) {
    const std::string ca = storage.CaFile();
    DumpUploadTarget target;
    target.allowed = true;
    target.url = storage.Url("/dumps");
    target.accessKeyId = "AKID";
    target.policy = "POLICY";
    target.signature = "SIG";
    target.prepareGetter = [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); };
    return target;
}

// The storage's answer counts by its status only: one that never ends still ends the upload
// (read no further than a bound), beside an accepted upload.
TEST(DumpUploadFile, AnAnswerThatNeverEndsStillEndsTheUpload) {
    char tmpl[] = "/tmp/zumi-dumpanswer-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string path = dir + "/app_exception_1.dmp.gz";
    std::ofstream(path) << "packed";
    const struct {
        const char* what;
        bool endless;
    } cases[] = {{"an accepted upload", false}, {"a refusal that never ends", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zumitest::HttpsTestServer storage;
        zumitest::TestResponse answer{204, {}, ""};
        if (c.endless) {
            answer.status = 403;
            answer.stream = [](const std::function<bool(const std::string&)>& write,
                               const std::function<bool()>& stopping) {
                const std::string chunk = "<Error><Code>AccessDenied</Code></Error>" + std::string(16 * 1024, ' ');
                while (!stopping())
                    if (!write(chunk)) return;
            };
        }
        storage.Route("POST", "/dumps", answer);
        const DumpUploadTarget target = ConsentedTarget(storage);
        std::atomic<bool> returned{false}, sent{false};
        std::thread upload([&] {
            sent = UploadDumpFile(path, target);
            returned = true;
        });
        const bool done = zumi_test::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(60));
        storage.Stop();
        upload.join();
        EXPECT_TRUE(done) << "the upload waited for the end of an endless answer";
        EXPECT_EQ(sent.load(), !c.endless);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(DumpUploadFile, TheKeyIsTheNameWithoutExtensionsAndTwentyLettersAToY) {
    zumitest::HttpsTestServer storage;
    storage.Route("POST", "/dumps", zumitest::TestResponse{204, {}, ""});
    char tmpl[] = "/tmp/zumi-dumpkey-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const DumpUploadTarget target = ConsentedTarget(storage);

    const struct {
        const char* file;
        const char* stem;
        int uploads;  // enough draws that a letter outside a to y would show
    } rows[] = {{"app_exception_3.dmp.gz", "app_exception_3", 1}, {"a.b.dmp.gz", "a", 30}};
    const std::regex key("name=\"key\"\r\n\r\n(win_[^\r\n]*_)([a-z]{20})\\.dmp\\.gz\r\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = dir + "/" + row.file;
        std::ofstream(path) << "packed";
        for (int i = 0; i < row.uploads; ++i) {
            storage.ClearRequests();
            ASSERT_TRUE(UploadDumpFile(path, target));
            const auto requests = storage.Requests();
            ASSERT_EQ(requests.size(), 1u);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(requests[0].body, m, key)) << requests[0].body;
            EXPECT_EQ(m[1].str(), std::string("win_") + row.stem + "_");
            EXPECT_TRUE(std::regex_match(m[2].str(), std::regex("[a-y]{20}"))) << m[2].str();
        }
    }

    // Two clients that crashed in the same second (the C library's generator started alike) still
    // name their dumps apart: the second would replace the first in the storage.
    {
        const std::string path = dir + "/app_exception_0.dmp.gz";
        std::ofstream(path) << "packed";
        std::vector<std::string> keys;
        for (int client = 0; client < 2; ++client) {
            std::srand(1767225600u);
            storage.ClearRequests();
            ASSERT_TRUE(UploadDumpFile(path, target));
            std::smatch m;
            const std::string body = storage.Requests().at(0).body;
            ASSERT_TRUE(std::regex_search(body, m, key)) << body;
            keys.push_back(m[2].str());
        }
        EXPECT_NE(keys[0], keys[1]);
    }

    // No path: nothing is sent and nothing logged; the control above sent with the same target.
    storage.ClearRequests();
    zumi_test::LogCapture log;
    EXPECT_FALSE(UploadDumpFile("", target));
    EXPECT_TRUE(storage.Requests().empty());
    EXPECT_EQ(log.Text(), "");
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
