// The command side over one connection: gates, the framing of a byte stream, replies and the
// encrypted envelope. The client's end is the other half of a socket pair.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ApiStream.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIConnection.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "support/ApiReadyWelcome.h"
#include "ApplicationLayer/TCPAPI/ZumiApiEnvelope.h"
#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"
#include "support/LogCapture.h"

namespace {

using zumi_test::ApiStream;

// Made with Python's "cryptography" AESGCM: key bytes 0..31, IV bytes a0..ab.
const char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// {"type":"command","command":"get zumi status"} trailing }
const char kStatusEnvelope[] =
    "oKGio6SlpqeoqaqrnToIVDWuIIVABui+ahuuulKAe3P92i8N8moEvF3MEHXyDDKSxgIgST7ocbsrB6ONNXovJAu+fV481x6InDCPtmk9VgHCn3v79A==";
// {"type":"command","command":"call","target":"bob"}
const char kCallEnvelope[] =
    "oKGio6SlpqeoqaqrnToIVDWuIIVABui+ahuuulKAe3P92i8N8moEvF3IFG2+VGvd20MhWjroJvIrGOybZWYg0/PleiQkw6vTjrKZemRg";
// The 12-byte IV and the 16-byte tag alone, so there is no ciphertext between them.
const char kEmptyEnvelope[] = "oKGio6SlpqeoqaqrXGmWJa9Lk6D4IgoqYRnF0A==";             // 28 bytes
// The plaintext is a marker: EnvelopeTable searches the replies and the log for it, to show that
// decrypted text which cannot be used is not repeated there.
const char kNotJsonEnvelope[] = "oKGts6AsupentpqjvN3tKpO/M40HIJ61gs+6av9BFFxqnMj4jPWCcktoj05xwSGPUG==";  // secret-plaintext-xyz}
const char kNumberEnvelope[] = "oKGio6Slpqeoqaqr02XUdFbgRwaL3MQInxdJcnjZ";  // 5}

// Packs three bytes into 24 bits and writes them as four 6-bit letters, with "=" for each missing
// byte. The single byte 0x41 gives v = 0x410000, whose top groups are 16 and 16, so the text is
// "QQ=="; 0x41 0x42 gives "QUI=". Needed to turn an altered envelope back into text.
std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return text;
}

// Everything runs on the test's own thread: Run() feeds text to the receiver, the receiver hands
// whole messages to the processor, and the replies cross the socket pair to client_. They are
// therefore already there when Feed() returns, and no test has to wait for one.
class ApiProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Each end of the pair is handed to its wrapper, so the fixture keeps no descriptor to
        // close.
        connection_ = std::make_shared<ZumiAPIConnection>(pair[0]);
        client_ = std::make_unique<ApiStream>(pair[1]);
        processor_ = std::make_unique<ZumiAPIMessageProcessor>(connection_);
        // The key is shared by the whole process, so TearDown() clears it again.
        ZumiApiSetKey(*ZumiApiBase64Decode(kKey));
        // Tests start with both gates open; those about the gates close them themselves.
        SignIn(true, true);
    }
    void TearDown() override {
        SignIn(false, false);
        ZumiApiSetKey({});
    }
    // Sets both gates at once. They are process-wide settings, so TearDown() closes them for
    // whatever test runs next.
    static void SignIn(bool signedIn, bool apiEnabled) {
        ZumiRuntimeSettings::Instance().userName = signedIn ? "alice" : "";
        ZumiRuntimeSettings::Instance().enableTcpApi = apiEnabled;
    }
    // The name goes in unescaped, so it must not contain a quote or a backslash.
    static std::string Command(const std::string& name) {
        return "{\"type\":\"command\",\"command\":\"" + name + "\"}";
    }
    static std::string Envelope(const std::string& content) {
        return "{\"type\":\"command\",\"command\":\"encrypted command\",\"content\":\"" + content + "\"}";
    }
    // Carries out one message the way the receive loop does.
    std::vector<Json::Value> Run(const std::string& text) {
        // The receiver keeps an unfinished message between calls, so successive Run() calls act as
        // successive reads of one stream. Whether the conversation goes on is not reported here; a
        // test that needs to know calls Feed() itself.
        receiver_.Feed(text, *processor_);
        return client_->Available();
    }

    std::shared_ptr<ZumiAPIConnection> connection_;
    std::unique_ptr<ApiStream> client_;
    std::unique_ptr<ZumiAPIMessageProcessor> processor_;
    // Holds the bytes of a message not yet complete, and remembers a refusal until Clear().
    ZumiApiReceiver receiver_;
    zumi_test::ReadyWelcome welcome_;
};

const char kNotLoggedIn[] = "Invalid command while not logged in (only login command available).";
const char kNotEnabled[] = "TCP API not enabled.";
const char kUnavailable[] = "This command is not available at this point.";

// One row: the state of the two gates, the message, and the reply expected for it.
struct GateCase {
    const char* name;
    bool signedIn, apiEnabled;
    std::string message;
    Json::Value command;  // the reply's "command"
    const char* error;    // null: success
};

// The error text tells how far a message got: sign-in is checked first, then whether the API is
// enabled, then the type, then the command's name. A "call" without a target gets "not enabled"
// with the API off but "Missing parameter 'target'" with it on, so only then did it reach its
// handler. Some commands pass a closed gate, such as the status before sign-in and "use URI" with
// the API off.
TEST_F(ApiProcessorTest, GatesDecideBeforeAnyCommandRuns) {
    // The processor lets a link through once: the same link handed over again (a second start
    // with the link this one already took) is taken as done. A link of its own for each run of
    // this case, so that a run after the first still reaches the handler.
    static int runs = 0;
    const std::string useUri =
        "{\"type\":\"command\",\"command\":\"use URI\",\"URI\":\"zumi:gate-" + std::to_string(++runs) + "\"}";
    // Two rows belong together: a plain message that claims "from_encrypted" is still stopped at
    // the enable gate, while the same command from a real envelope gets past it and fails only for
    // want of a service.
    const std::vector<GateCase> cases = {
        {"logout before sign-in", false, false, Command("logout"), "logout", kNotLoggedIn},
        {"statistics before sign-in pass", false, false, Command("get statistics"), "get statistics",
         "Statistics not available at this point."},
        {"envelope before sign-in", false, false, Envelope(kCallEnvelope), "encrypted command", kNotLoggedIn},
        {"no command before sign-in", false, false, "{\"type\":\"command\"}", Json::Value(), kNotLoggedIn},
        {"status before sign-in", false, false, Command("get zumi status"), "get zumi status", nullptr},
        {"use URI with the API off", true, false, useUri, "use URI", "Error handling incoming URI"},
        {"start window with the API off", true, false, Command("start window"), "start window",
         "Missing parameter 'target'."},
        {"call with the API off", true, false, Command("call"), "call", kNotEnabled},
        {"plain call marked encrypted", true, false,
         "{\"type\":\"command\",\"command\":\"call\",\"from_encrypted\":true}", "call", kNotEnabled},
        {"call through an envelope", true, false, Envelope(kCallEnvelope), "call", kUnavailable},
        {"other type with the API off", true, false, "{\"type\":\"other\",\"command\":\"call\"}", "call", kNotEnabled},
        {"other type with the API on", true, true, "{\"type\":\"other\",\"command\":\"call\"}", "other",
         "Message type not recognized."},
        {"name in another case", true, true, Command("Call"), "Call", "Message command not recognized."},
        {"no command with the API on", true, true, "{\"type\":\"command\"}", Json::Value(),
         "Message command not recognized."},
        {"call with the API on", true, true, Command("call"), "call", "Missing parameter 'target'."},
        {"group text", true, true, Command("send group text"), "send group text",
         "This command hasn't been implemented yet."},
        {"send file", true, true, Command("send file"), "send file", "This command hasn't been removed."},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        SignIn(c.signedIn, c.apiEnabled);
        const std::vector<Json::Value> replies = Run(c.message);
        ASSERT_GE(replies.size(), 1u);
        const Json::Value& reply = replies[0];
        EXPECT_EQ(reply["type"], "response");
        // A message without a command expects a null here, which is also what a reply lacking the
        // member reads as.
        EXPECT_EQ(reply["command"], c.command);
        if (c.error) {
            EXPECT_EQ(reply["success"], false);
            EXPECT_EQ(reply["error"], c.error);
            // A refused command sends its error and nothing else; the one row that succeeds is
            // followed by a status notification.
            EXPECT_EQ(replies.size(), 1u);
        } else {
            EXPECT_EQ(reply["success"], true);
            ASSERT_EQ(replies.size(), 2u);
            EXPECT_EQ(replies[1]["notification"], "zumi status");
        }
    }
}

TEST_F(ApiProcessorTest, UnrecognisedCommandIsLoggedWhole) {
    // Must exist before the message runs, as it is to catch what is logged meanwhile.
    zumi_test::LogCapture log;
    Run(Command("Call"));
    EXPECT_TRUE(log.Has("Unrecognized message received from API client: "));
    EXPECT_TRUE(log.Has("\"Call\""));
}

TEST_F(ApiProcessorTest, ErrorReplyMembersLeaveInNameOrder) {
    // The message is cut at its first "}", which here closes only the inner object, so the text
    // does not parse. That gives the error reply with "errorData", and so all five members to
    // compare.
    Run("{\"command\":\"x\",\"p\":{\"q\":1}}");
    const std::string& raw = client_->Raw();
    const size_t command = raw.find("\"command\""), error = raw.find("\"error\""), data = raw.find("\"errorData\""),
                 success = raw.find("\"success\""), type = raw.find("\"type\"");
    // Checking "type" alone is enough: npos is the largest size_t, so any other member that was
    // missing would break the chain of comparisons that ends at type.
    ASSERT_NE(type, std::string::npos) << raw;
    EXPECT_LT(command, error);
    EXPECT_LT(error, data);
    EXPECT_LT(data, success);
    EXPECT_LT(success, type);
    // The reply ends at its brace, with no line break after it.
    EXPECT_EQ(raw.back(), '}');
    EXPECT_NE(raw.find("\t\"command\" : "), std::string::npos) << raw;
}

// The byte stream cut at the first "}" of each message.
TEST_F(ApiProcessorTest, FramingTable) {
    const std::string a = Command("a"), b = Command("b");
    // An ASSERT in here leaves only the lambda, so the remaining blocks still run.
    auto expectAB = [](const std::vector<Json::Value>& replies) {
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0]["command"], "a");
        EXPECT_EQ(replies[1]["command"], "b");
        EXPECT_EQ(replies[1]["error"], "Message command not recognized.");
    };
    {
        SCOPED_TRACE("two commands in one read");
        expectAB(Run(a + b));
    }
    const std::string both = a + b;
    // Cuts at every place that leaves both parts non-empty. Each round has to end with nothing
    // pending, or the next would start in the middle of a message.
    for (size_t cut = 1; cut < both.size(); ++cut) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        std::vector<Json::Value> replies = Run(both.substr(0, cut));
        // Replies may come from either half: with the cut inside b, the first half already answers
        // a, and only the second answers b.
        for (auto& reply : Run(both.substr(cut))) replies.push_back(std::move(reply));
        expectAB(replies);
        EXPECT_TRUE(receiver_.Pending().empty());
    }
    {
        SCOPED_TRACE("{} waits for the next read");
        // An empty object gets no reply of its own and also holds back the complete command behind
        // it. The next read releases both commands, in order.
        EXPECT_TRUE(Run("{}" + a).empty());
        expectAB(Run(b));
    }
    {
        SCOPED_TRACE("a } inside a string does not end the message, nor reach the log");
        zumi_test::LogCapture log;
        const std::vector<Json::Value> replies =
            Run("{\"type\":\"command\",\"command\":\"a\",\"password\":\"p}w\\\"}\"}" + b);
        // The password is p}w"} with its quote escaped. A reader that missed the escape would take
        // that quote for the end of the string and the second "}" for the end of the message.
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0]["command"], "a");
        EXPECT_EQ(replies[0]["error"], "Message command not recognized.");
        EXPECT_EQ(replies[1]["command"], "b");
        // The value is masked in the log, while the member's name stays visible.
        EXPECT_TRUE(log.Has("\"password\" : \"XXX\"")) << log.Text();
        EXPECT_FALSE(log.Has("p}w")) << log.Text();
    }
}

// Only the API's own messages are read: bytes that are not a JSON object where a message
// must begin (a browser's request line and headers, a URL fetcher's path) end the
// conversation at once, and so does a message that cannot be read; nothing after them is
// searched for a command. Beside each, the API's own messages (the control) are carried out.
TEST_F(ApiProcessorTest, WhatIsNotAMessageOfTheApiEndsTheConversation) {
    const std::string a = Command("a"), b = Command("b");
    // The command the pages and pictures of the attacks carry: with the API on and no window
    // service it would be answered "not available", so an answer naming it means it ran.
    const std::string call = "{\"type\":\"command\",\"command\":\"start window\",\"target\":\"mallory\"}";
    // A partial message of exactly the framing's 10,000 bytes.
    std::string full = "{\"type\":\"command\",\"command\":\"a\",\"pad\":\"";
    // Fills the message up to the limit exactly. In the last row the next read completes it and it
    // is answered, so the limit counts only the bytes still waiting for an end; the row before it
    // goes over the limit and is refused.
    full += std::string(ZumiApiReceiver::kMaxPending - full.size(), 'x');
    struct Case {
        const char* name;
        // Each string is passed to Feed() as one read.
        std::vector<std::string> reads;
        std::vector<std::string> answered;  // each reply's "command", in order ("" a parse error)
        bool stays;                         // the conversation goes on
        const char* logged = nullptr;
    };
    // What was complete before the foreign bytes is still answered, as in the row with a header
    // after a good message. Text that begins like a message but does not parse gets one error
    // reply before the end, whereas bytes that could never begin one get none.
    const std::vector<Case> cases = {
        {"a good message", {a}, {"a"}, true},
        {"white space between messages", {"\r\n " + a + "\n\t", " " + b}, {"a", "b"}, true},
        {"an HTTP request line", {"GET / HTTP/1.1\r\nHost: 127.0.0.1:5500\r\n\r\n"}, {}, false},
        {"the request line's first bytes, before any }", {"GET /"}, {}, false},
        {"a request split over reads", {"G", "ET / HTTP/1.1\r\n\r\n" + call}, {}, false},
        {"a browser's POST whose body hides a command after a }",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1:5500\r\nOrigin: http://pages.example\r\n"
          "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: 70\r\n\r\n}" + call},
         {},
         false},
        {"a picture's GET with the command in its path", {"GET /}" + call + " HTTP/1.1\r\n\r\n"}, {}, false},
        {"garbage, then }{...}", {"garbage}" + call}, {}, false},
        {"a lone }, then a command", {"}" + call}, {}, false},
        {"a number", {"5}" + a}, {}, false},
        {"a header after a good message", {a + "Host: x\r\n" + call}, {"a"}, false},
        {"not JSON up to its first }, then a command", {"{\"command\":\"x\",\"p\":{\"q\":1}}" + call}, {""}, false,
         "ZumiJSONMessageHandler error parsing json"},
        {"nested 9,000 deep within the framing's 10,000 bytes", {"{\"a\":" + std::string(9000, '[') + "}" + call},
         {""}, false, "JSON nesting deeper than 64"},
        {"10,001 bytes without an end", {"{\"pad\":\"" + std::string(10001, 'x'), "\"}" + call}, {}, false,
         "Too much data accumulated"},
        {"10,000 bytes without an end are kept", {full, "\"}" + b}, {"a", "b"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh start: a refusal outlasts the read that caused it, and an
        // unfinished message would run into the next row's bytes.
        receiver_.Clear();
        client_->Available();
        zumi_test::LogCapture log;
        std::vector<Json::Value> replies;
        bool stays = true;
        for (const std::string& read : c.reads) {
            // Feed() returns false once the conversation is over; the replies made before that are
            // still collected.
            stays = receiver_.Feed(read, *processor_);
            for (auto& reply : client_->Available()) replies.push_back(std::move(reply));
            if (!stays) break;
        }
        EXPECT_EQ(stays, c.stays) << receiver_.Refusal();
        std::vector<std::string> answered;
        for (const Json::Value& reply : replies) {
            answered.push_back(reply["command"].asString());
            // An empty command marks a reply to text that could not be parsed, as there was no
            // name to repeat.
            if (reply["command"] == "") {
                EXPECT_EQ(reply["error"], "Unable to parse JSON");
                EXPECT_TRUE(reply["errorData"].isString());
            }
        }
        EXPECT_EQ(answered, c.answered) << client_->Raw();
        if (c.logged) EXPECT_TRUE(log.Has(c.logged)) << log.Text().substr(0, 300);
        if (!c.stays) {
            EXPECT_FALSE(receiver_.Refusal().empty());
            // Ended for good: not even the API's own message is read on this connection.
            EXPECT_FALSE(receiver_.Feed(a, *processor_));
            EXPECT_TRUE(client_->Available().empty());
        }
    }
}

// What waits at a stream's start decides whether it can be the API's: white space says
// nothing yet, "{" can, anything else cannot.
TEST(ApiFraming, TheFirstBytesTellTheApiFromAnythingElse) {
    // Not foreign only means that the bytes may still become a message, so an empty stream and
    // bare white space both pass. An array is foreign although it is JSON, because a message has
    // to be an object.
    const struct {
        const char* bytes;
        bool foreign;
    } cases[] = {
        {"", false},
        {" \r\n\t", false},
        {"{", false},
        {" \n{\"type\"", false},
        {"GET / HTTP/1.1", true},
        {"POST /", true},
        {"OPTIONS * HTTP/1.1", true},
        {"Origin: http://pages.example", true},
        {"}{\"type\":\"command\"}", true},
        {"\x16\x03\x01", true},  // a TLS client hello
        {"[{}]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ZumiApiReceiver::Foreign(c.bytes), c.foreign) << c.bytes;
    // Control bytes come out as \x and two hex digits, so input containing a line break cannot
    // begin a new line in the log.
    EXPECT_EQ(ZumiApiReceiver::LogSample("GET /\r\n\x01"), "GET /\\x0d\\x0a\\x01");
    // A sample is cut after 40 characters and marked with dots: 50 letters give 40 and "...".
    EXPECT_EQ(ZumiApiReceiver::LogSample(std::string(50, 'a')), std::string(40, 'a') + "...");
}

TEST_F(ApiProcessorTest, ReadStopsAtTheFirstZeroByte) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ZumiAPIConnection server(pair[0]);
    ApiStream peer(pair[1]);
    const std::string a = Command("a");
    // The zero byte is appended as a counted string, because inside a literal it would end the
    // text there.
    peer.Write(a + std::string(1, '\0') + Command("b"));
    EXPECT_EQ(server.Receive(), a);
    // The length 2 is required: built from the bare pointer, the string would stop at its first
    // zero and be empty. The read that follows also shows that the b behind the earlier zero byte
    // was dropped, as it would otherwise turn up here.
    peer.Write(std::string("\0\0", 2) + a);
    EXPECT_EQ(server.Receive(), "");
    // An empty read is therefore not a sign that the peer has gone; IsValid() tells that.
    EXPECT_TRUE(server.IsValid());
}

// The two error texts separate the stages: "process" when the envelope does not open, "parse" when
// its Base64 or the text inside cannot be read.
struct EnvelopeCase {
    const char* name;
    std::string content;
    const char* error;      // null: carried out
    const char* errorData;  // null: no errorData
};

TEST_F(ApiProcessorTest, EnvelopeTable) {
    SignIn(true, false);  // only an envelope's command gets past the enable gate
    std::vector<uint8_t> altered = *ZumiApiBase64Decode(kStatusEnvelope);
    // One bit changes neither the length nor the validity of the Base64, so only the
    // authentication check can reject this envelope.
    altered.back() ^= 0x01;  // the tag's last bit
    const std::string flippedText = Base64(altered);
    const std::vector<EnvelopeCase> cases = {
        {"valid", kStatusEnvelope, nullptr, nullptr},
        {"one tag bit flipped", flippedText, "Unable to process encrypted JSON", nullptr},
        {"28 bytes", kEmptyEnvelope, "Unable to process encrypted JSON", nullptr},
        {"empty content", "", "Unable to process encrypted JSON", nullptr},
        {"bad Base64", "oKGi*6Sl", "Unable to parse encrypted JSON", "Base64 decode failed"},
        {"plaintext not JSON", kNotJsonEnvelope, "Unable to parse encrypted JSON", nullptr},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        zumi_test::LogCapture log;
        const std::vector<Json::Value> replies = Run(Envelope(c.content));
        ASSERT_GE(replies.size(), 1u);
        if (!c.error) {
            // A reply to an opened envelope names the command inside it; one that fails is
            // answered under "encrypted command" instead.
            EXPECT_EQ(replies[0]["command"], "get zumi status");
            EXPECT_EQ(replies[0]["success"], true);
            ASSERT_EQ(replies.size(), 2u);
            EXPECT_EQ(replies[1]["notification"], "zumi status");
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["command"], "encrypted command");
        EXPECT_EQ(replies[0]["error"], c.error);
        if (c.errorData) EXPECT_EQ(replies[0]["errorData"], c.errorData);
        else EXPECT_FALSE(replies[0].isMember("errorData"));
        // Raw() holds the bytes as they were sent, so the marker would be found in any member of a
        // reply.
        EXPECT_EQ(client_->Raw().find("secret-plaintext"), std::string::npos);
        EXPECT_FALSE(log.Has("secret-plaintext"));
    }
    {
        SCOPED_TRACE("a decrypted number");
        const std::vector<Json::Value> replies = Run(Envelope(kNumberEnvelope));
        ASSERT_EQ(replies.size(), 1u);
        // Text that opens but holds no object is a parse error as well. Here errorData comes
        // along; only its being a string is checked, not its wording.
        EXPECT_EQ(replies[0]["error"], "Unable to parse encrypted JSON");
        EXPECT_TRUE(replies[0]["errorData"].isString());
    }
    {
        SCOPED_TRACE("no key: nothing opens");
        // The same envelope opened in the table above, so the missing key is the only difference.
        // This block comes last because the key stays cleared for the rest of the test.
        ZumiApiSetKey({});
        const std::vector<Json::Value> replies = Run(Envelope(kStatusEnvelope));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["error"], "Unable to process encrypted JSON");
    }
}

// Text is read up to its first non-digit, so "12abc" gives 12 and "abc" gives 0, which a caller
// cannot tell from a real 0. A member that is absent or is a list gives -1 instead.
TEST(ApiParameters, IntegersReadLikeAtoi) {
    Json::Value message(Json::objectValue);
    message["text"] = "42";
    message["number"] = 42;
    message["word"] = "abc";
    message["mixed"] = "12abc";
    message["list"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(GetIntParam(message, "text"), 42);
    EXPECT_EQ(GetIntParam(message, "number"), 42);
    EXPECT_EQ(GetIntParam(message, "word"), 0);
    EXPECT_EQ(GetIntParam(message, "mixed"), 12);
    EXPECT_EQ(GetIntParam(message, "list"), -1);
    EXPECT_EQ(GetIntParam(message, "absent"), -1);
}

// Four characters stand for three bytes, less one for each "=": the key's 44 characters give 33 -
// 1 = 32 bytes, "QQ==" gives 3 - 2 = 1 and "QUI=" gives 3 - 1 = 2.
TEST(ApiEnvelopeKey, Base64DecodingCountsPadding) {
    EXPECT_EQ(ZumiApiBase64Decode(kKey)->size(), 32u);
    EXPECT_EQ(ZumiApiBase64Decode("QQ==")->size(), 1u);
    EXPECT_EQ(ZumiApiBase64Decode("QUI=")->size(), 2u);
    // Three characters do not make a full group of four, so nothing is decoded, not even the part
    // that could be read.
    EXPECT_FALSE(ZumiApiBase64Decode("QQ=").has_value());
    // The length is right here; the character outside the alphabet is what makes it fail.
    EXPECT_FALSE(ZumiApiBase64Decode("Q!==").has_value());
}

}  // namespace
