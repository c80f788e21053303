/*
 * Checks that SecretBox seals text so that it opens again only when undamaged and under the same
 * key, and how its key file is created, protected and located. Each test works in a fresh
 * temporary folder, where KeyFile names a key path that does not exist until a box needs it.
 * Damaged input is made by decoding a sealed text, changing its bytes and encoding it again. The
 * location test also changes process-wide state, which it puts back itself.
 */
#include "Platform/SecretBox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Paths.h"
#include "Tools/Text/TextEscape.h"

namespace fs = std::filesystem;

namespace {

class SecretBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "secretbox.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Different names give different folders and so separate keys, which is how a test obtains a
    // second, unrelated box.
    std::string KeyFile(const std::string& name = "a") const { return (dir_ / name / "keys" / "secretbox.key").string(); }
    static mode_t Mode(const std::string& path) {
        struct stat st{};
        EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
        // The mask keeps the setuid, setgid and sticky bits, so a match with 0600 also shows that
        // none of them is set.
        return st.st_mode & 07777;
    }
    static std::string Reencode(const std::vector<uint8_t>& raw) { return Base64Encode(raw.data(), raw.size()); }

    fs::path dir_;
};

TEST_F(SecretBoxTest, SealedTextOpensAgainAlsoFromANewBoxOnTheSameKeyFile) {
    // The explicit length 8 keeps the zero byte inside the string; without it the text would end
    // after "bin".
    const std::vector<std::string> texts = {"", "x", "token-abc.123", std::string("bin\0ary\xff", 8),
                                            "sch\xc3\xb6n", std::string(5000, 'q')};
    std::vector<std::string> sealed;
    {
        zplat::SecretBox box(KeyFile());
        for (const auto& t : texts) {
            auto s = box.Seal(t);
            ASSERT_TRUE(s);
            // Shorter texts are left out because they can occur in Base64 by chance, and an empty
            // string is found in any text.
            if (t.size() >= 8) {
                EXPECT_EQ(std::string::npos, s->find(t)) << "plaintext visible";
            }
            auto back = box.Open(*s);
            ASSERT_TRUE(back);
            EXPECT_EQ(t, *back);
            sealed.push_back(*s);
        }
        // A fresh nonce per seal: the same text never seals alike.
        EXPECT_NE(*box.Seal("same"), *box.Seal("same"));
    }
    // The first box is gone by now, so these texts can open only if the key was read back from the
    // file.
    zplat::SecretBox again(KeyFile());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], again.Open(sealed[i]).value_or("<failed>"));

    EXPECT_EQ(0600u, Mode(KeyFile()));
    EXPECT_EQ(0700u, Mode(fs::path(KeyFile()).parent_path().string()));
    EXPECT_EQ(zplat::SecretBox::kKeySize, fs::file_size(KeyFile()));
}

TEST_F(SecretBoxTest, EveryDamagedTextFailsWithoutPlaintext) {
    zplat::SecretBox box(KeyFile());
    const std::string good = *box.Seal("the secret");
    const std::vector<uint8_t> raw = Base64Decode(good);
    // One version byte, a 12-byte nonce, 10 bytes of ciphertext for the 10 characters of the text
    // and a 16-byte tag make 39.
    ASSERT_EQ(1 + 12 + 10 + 16u, raw.size());

    std::vector<std::pair<std::string, std::string>> cases;  // label, text
    for (size_t i = 0; i < raw.size(); ++i) {  // version, nonce, ciphertext and tag bytes
        auto bad = raw;
        bad[i] ^= 0x01;
        cases.emplace_back("bit flip at " + std::to_string(i), Reencode(bad));
    }
    for (size_t n = 0; n < raw.size(); ++n)
        cases.emplace_back("truncated to " + std::to_string(n), Reencode({raw.begin(), raw.begin() + n}));
    auto longer = raw;
    longer.push_back(0);
    cases.emplace_back("byte appended", Reencode(longer));
    cases.emplace_back("not Base64", "!!!!");
    cases.emplace_back("whitespace", " " + good);
    // The 39 bytes fill exactly 52 Base64 characters, so this cut takes a data character and
    // leaves 51, which is not a multiple of four.
    cases.emplace_back("missing padding", good.substr(0, good.size() - 1));
    cases.emplace_back("empty", "");

    for (const auto& [label, text] : cases) {
        // Declared inside the loop so that a message from an earlier case cannot pass for this
        // one's.
        std::string error;
        EXPECT_FALSE(box.Open(text, &error)) << label;
        EXPECT_FALSE(error.empty()) << label;
    }
    zplat::SecretBox other(KeyFile("b"));
    std::string error;
    EXPECT_FALSE(other.Open(good, &error));
    EXPECT_EQ("sealed text does not open under this key", error);
    // The original still opens, so neither the failed attempts nor the second box disturbed this
    // key.
    EXPECT_EQ("the secret", box.Open(good).value_or(""));
}

TEST_F(SecretBoxTest, ABrokenKeyFileFailsAndIsLeftAlone) {
    fs::create_directories(fs::path(KeyFile()).parent_path());
    { std::ofstream(KeyFile()) << "short"; }
    zplat::SecretBox box(KeyFile());
    std::string error;
    EXPECT_FALSE(box.Seal("x", &error));
    EXPECT_NE(std::string::npos, error.find("32-byte")) << error;
    // Still the 5 bytes of "short": putting a new key in place of an unusable one would make texts
    // sealed earlier impossible to open.
    EXPECT_EQ(5u, fs::file_size(KeyFile()));

    // A key folder that cannot be made (a file stands in the way).
    { std::ofstream((dir_ / "blocker").string()) << "x"; }
    // The parent of this key path is a regular file, so no folder can be created there and Seal
    // has to fail without a key.
    zplat::SecretBox blocked((dir_ / "blocker" / "secretbox.key").string());
    EXPECT_FALSE(blocked.Seal("x"));
}

TEST_F(SecretBoxTest, KeyLocationFollowsTheConfigFolderAndTheTestOverride) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer; afterwards saved only tells whether
    // the variable was set at all.
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
    EXPECT_EQ("/cfg/home/zumi/keys/secretbox.key", zplat::DefaultSecretKeyFile());
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(zplat::HomeFolder() + "/.config/zumi/keys/secretbox.key", zplat::DefaultSecretKeyFile());
    if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");

    zplat::SetSecretKeyFileForTesting(KeyFile("override"));
    EXPECT_EQ(KeyFile("override"), zplat::UserSecretBox().KeyFile());
    EXPECT_TRUE(zplat::UserSecretBox().Seal("x"));
    EXPECT_TRUE(fs::exists(KeyFile("override")));
    // The override holds for the whole process and its folder is deleted in TearDown, so it must
    // not outlive this test.
    zplat::SetSecretKeyFileForTesting("");
}

}  // namespace
