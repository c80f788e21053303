#pragma once
// The small packs two connections exchange about the connection itself on the network control
// channel: status codes, keep-alives, chunk acknowledgements, the three-step close, the talk
// request, the session-key check, and the statistics record.
#include <cstdint>
#include <map>
#include <string>

#include "Network/ZumiPackData.h"
#include "Network/ZumiPackFormat.h"

enum ZumiNetOpcode : uint16_t {
    ZUMINET_OP_STATUS = 1,
    ZUMINET_OP_KEEPALIVE = 9,
    ZUMINET_OP_ACKALIVE = 10,
    ZUMINET_OP_NOTIFY = 11,
    ZUMINET_OP_MAKE_IDLE = 180,
    ZUMINET_OP_IDLE_ACKALIVE = 182,
    ZUMINET_OP_IDLE_NOTIFY = 183,
    ZUMINET_OP_REQUEST_CLOSE = 251,
    ZUMINET_OP_ACCEPT_CLOSE = 252,
    ZUMINET_OP_CONFIRM_CLOSE = 253,
    ZUMINET_OP_PEERSTATS = 258,
    ZUMINET_OP_REQUEST_TALK = 401,
    ZUMINET_OP_ACCEPT_TALK = 402,
    ZUMINET_OP_ASSIGN_KEY = 403,
    ZUMINET_OP_ACCEPT_KEY = 404,
    ZUMINET_OP_REJECT_KEY = 405,
    ZUMINET_OP_VERIFY_SSKEY = 406,
};

// "ZUMINET_OP_..." for the opcodes above, else the number in decimal.
std::string ZumiNetOpcodeName(uint16_t opcode);

// Every control pack travels on channel 127, or 255 when acknowledged.
class ZumiPackNetData : public ZumiPackData {
public:
    uint8_t Channel() override { return ChannelWithAck(kZumiChannelControl); }
};

class ZumiNetStatus : public ZumiPackNetData {
public:
    explicit ZumiNetStatus(int32_t code = 0) : status(code) {}
    uint16_t Opcode() override { return ZUMINET_OP_STATUS; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    int32_t status;
};

class ZumiNetKeepAlive : public ZumiPackNetData {
public:
    ZumiNetKeepAlive(int32_t sent = 0, int32_t received = 0) : bytesSent(sent), bytesReceived(received) {}
    uint16_t Opcode() override { return ZUMINET_OP_KEEPALIVE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override { WriteValues(writer); }
    void WriteValues(const ZumiPackWriter& writer);
    int32_t bytesSent;
    int32_t bytesReceived;
};

class ZumiNetNotify : public ZumiPackNetData {
public:
    ZumiNetNotify(int32_t sequence = 0, uint16_t index = 0, uint16_t opcode = ZUMINET_OP_NOTIFY)
        : sequence(sequence), index(index), opcode_(opcode) {}
    uint16_t Opcode() override { return opcode_; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    int32_t sequence;
    uint16_t index;

private:
    uint16_t opcode_;
};

// The three close packs: one layout, the sender's time in seconds since 1970.
class ZumiNetCloseBase : public ZumiPackNetData {
public:
    explicit ZumiNetCloseBase(uint64_t seconds) : time(seconds) {}
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    uint64_t time;
};
class ZumiNetRequestClose : public ZumiNetCloseBase {
public:
    explicit ZumiNetRequestClose(uint64_t seconds = 0) : ZumiNetCloseBase(seconds) {}
    uint16_t Opcode() override { return ZUMINET_OP_REQUEST_CLOSE; }
};
class ZumiNetAcceptClose : public ZumiNetCloseBase {
public:
    explicit ZumiNetAcceptClose(uint64_t seconds = 0) : ZumiNetCloseBase(seconds) {}
    uint16_t Opcode() override { return ZUMINET_OP_ACCEPT_CLOSE; }
};
class ZumiNetConfirmClose : public ZumiNetCloseBase {
public:
    explicit ZumiNetConfirmClose(uint64_t seconds = 0) : ZumiNetCloseBase(seconds) {}
    uint16_t Opcode() override { return ZUMINET_OP_CONFIRM_CLOSE; }
};

// The two talk packs: a connection name as a blob. A read name points into the message (or a
// buffer of the pack); a name to write points at bytes the caller keeps alive.
class ZumiNetTalkBase : public ZumiPackNetData {
public:
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    std::string NameText() const { return name ? std::string(reinterpret_cast<const char*>(name), length) : ""; }
    void SetName(const std::string& text) {
        name = reinterpret_cast<const uint8_t*>(text.data());
        length = uint16_t(text.size());
    }
    const uint8_t* name = nullptr;
    uint16_t length = 0;
};
class ZumiNetRequestTalk : public ZumiNetTalkBase {
public:
    uint16_t Opcode() override { return ZUMINET_OP_REQUEST_TALK; }
};
class ZumiNetAcceptTalk : public ZumiNetTalkBase {
public:
    uint16_t Opcode() override { return ZUMINET_OP_ACCEPT_TALK; }
};

class ZumiNetVerifySSKey : public ZumiNetTalkBase {
public:
    uint16_t Opcode() override { return ZUMINET_OP_VERIFY_SSKEY; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    uint64_t value = 0;
};

// Data units of a statistics record and the type each is carried in.
namespace ZumiNetStatsUnits {
enum DataUnitType : int { DTYPE_UNDEFINED = 0, DTYPE_F32 = 1, DTYPE_F64, DTYPE_I8, DTYPE_I16, DTYPE_I32, DTYPE_I64 };
constexpr int kUnitCount = 14;
// The type of a unit; DTYPE_UNDEFINED outside the table.
DataUnitType TypeOf(int unit);
}  // namespace ZumiNetStatsUnits

// A statistics record: unit -> value slot, the value's bits in the unit's type (8-, 16-, 32- or
// 64-bit integer, or the bits of a float or double).
using ZumiPeerStatsRecord = std::map<int, uint64_t>;

class ZumiNetPeerStats : public ZumiPackNetData {
public:
    uint16_t Opcode() override { return ZUMINET_OP_PEERSTATS; }
    // Reading ends quietly at a unit outside the table or of no type; what came before stays.
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    ZumiPeerStatsRecord entries;
};
