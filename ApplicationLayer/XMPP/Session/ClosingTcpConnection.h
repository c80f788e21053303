#pragma once
// The session's TCP connection: gloox's own, with a close that loses nothing already sent.
//
// gloox closes the socket right after writing "</stream:stream>". When the server has sent
// anything the client has not read by then (a peer's stanza that crossed the close, as in a
// call that is being renegotiated), the kernel answers the close with a reset instead of an
// orderly end, and a reset throws away what the client wrote and the server had not read yet:
// a peer's last hang-up, the meeting's end, the closing tag itself. A graceful close ends the
// sending side first, then reads (and drops) what still arrives until the server ends its side
// too, bounded, and only then closes.
//
// A write that fails is left to the receive side to report (see send).

#include <gloox/connectiontcpclient.h>

#include <chrono>
#include <string>

namespace XMPP {

class ClosingTcpConnection : public gloox::ConnectionTCPClient {
public:
    ClosingTcpConnection(gloox::ConnectionDataHandler* handler, const gloox::LogSink& log, const std::string& server,
                         int port);

    // The next close is graceful, waiting at most `limit` for the server's end.
    void CloseGracefully(std::chrono::milliseconds limit) { graceful_ = limit; }

    // As gloox's own send, but a failed write does not end the connection from here: a
    // socket that fails fails for the receive side too, and that side first reads what the
    // server sent before it closed. A server that ends the stream with a reason (a kick, a
    // removed account) and closes while a stanza of ours is under way resets the connection;
    // ended by the write, the session took that for a network loss, the reason still unread.
    bool send(const std::string& data) override;
    void cleanup() override;
    gloox::ConnectionBase* newInstance() const override;

private:
    std::chrono::milliseconds graceful_{0};
};

// Ends the sending side of a connected socket and reads until the other side ends its own, an
// error, or `limit`; true when the other side ended in time.
bool EndStreamOf(int socket, std::chrono::milliseconds limit);

}  // namespace XMPP
