// Each third-party library the client depends on is found, links and answers one call.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QSvgRenderer>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/format.hpp>
#include <boost/regex.hpp>
#include <boost/thread/future.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>
#include <curl/curl.h>
// After curl: cpprest defines "dllimport" away, which clang's __has_declspec_attribute test in
// curl.h then reads as a call without its argument.
#include <cpprest/json.h>
#include <gloox/jid.h>
#include <google/protobuf/stubs/common.h>
#include <json/json.h>
#include <libyuv.h>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <zlib.h>

TEST(Dependencies, QtAndBoost) {
    EXPECT_EQ(QString::fromUtf8("zumi").toUpper().toStdString(), "ZUMI");
    QSvgRenderer svg(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"));
    EXPECT_TRUE(svg.isValid());
    EXPECT_EQ((boost::format("%1%-%2%") % 1 % "a").str(), "1-a");
    EXPECT_TRUE(boost::regex_match(std::string("abc"), boost::regex("a.c")));
    EXPECT_FALSE(boost::filesystem::path("/tmp/x.txt").extension().empty());
    EXPECT_FALSE(boost::posix_time::to_simple_string(boost::posix_time::seconds(1)).empty());
    // The value is set before the future is taken, so get() returns at once and no second thread
    // is needed.
    boost::promise<int> p;
    p.set_value(3);
    EXPECT_EQ(p.get_future().get(), 3);
}

TEST(Dependencies, NetworkAndText) {
    EXPECT_NE(curl_version_info(CURLVERSION_NOW)->ssl_version, nullptr);
    // A libcurl built on another TLS backend would still link and report a version; only the name
    // in the string tells them apart.
    EXPECT_NE(std::string(curl_version_info(CURLVERSION_NOW)->ssl_version).find("OpenSSL"), std::string::npos);
    gloox::JID jid("alice@example.com/res");
    // bare() drops the resource, here "/res".
    EXPECT_EQ(jid.bare(), "alice@example.com");
    Json::Value v;
    Json::Reader().parse("{\"a\":1}", v);
    EXPECT_EQ(v["a"].asInt(), 1);
    EXPECT_EQ(web::json::value::parse(U("{\"b\":2}")).at(U("b")).as_integer(), 2);
    // Aborts the whole test program, rather than failing one expectation, when the headers and the
    // linked protobuf library are incompatible.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
}

TEST(Dependencies, Crypto) {
    std::string digest;
    CryptoPP::SHA256 sha;
    // Passing true pumps the whole input through during construction, so digest is complete on the
    // next line. Each filter owns and deletes the one attached to it, while sha is only referenced
    // and must outlive the chain. The false turns off the encoder's line breaks, which would
    // otherwise end up in digest.
    CryptoPP::StringSource("abc", true,
        new CryptoPP::HashFilter(sha, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(digest), false)));
    EXPECT_EQ(digest, "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr);
    EXPECT_EQ(len, 32u);
    // This one comes from libssl, while EVP_Digest is in libcrypto, so both OpenSSL libraries get
    // linked.
    EXPECT_NE(OPENSSL_init_ssl(0, nullptr), 0);
}

TEST(Dependencies, DatabaseIsSqlCipher) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // A plain SQLite answers nothing to this pragma; SQLCipher names its version.
    SQLite::Statement q(db, "PRAGMA cipher_version");
    // Stops the test when there is no row, since the column below can be read only from one.
    ASSERT_TRUE(q.executeStep());
    EXPECT_FALSE(q.getColumn(0).getString().empty());
}

TEST(Dependencies, MediaAndCompression) {
    cv::Mat m(4, 4, CV_8UC1, cv::Scalar(7));
    cv::Mat out;
    cv::resize(m, out, cv::Size(2, 2));
    // Every source pixel is 7, so any interpolation gives 7.
    EXPECT_EQ(out.at<unsigned char>(0, 0), 7);
    // Two by two pixels of 4 bytes make a stride of 8; I420 keeps 4 luma samples but one U and one
    // V for the block.
    uint8_t argb[4 * 2 * 2] = {};
    uint8_t y[4], u[1], v[1];
    EXPECT_EQ(libyuv::ARGBToI420(argb, 8, y, 2, u, 1, v, 1, 2, 2), 0);
    EXPECT_STRNE(zlibVersion(), "");
}
