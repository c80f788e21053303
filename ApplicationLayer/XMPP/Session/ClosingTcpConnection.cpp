/*
 * Wraps gloox's TCP connection so that neither a close nor a failed write discards data still
 * under way. A graceful close is asked for beforehand and carried out by the next cleanup, which
 * half-closes the socket, drains it within the limit and then lets gloox close it. A failed write
 * is logged and reported only by the return value, and the connection is left standing for the
 * receiver.
 */
#include "ApplicationLayer/XMPP/Session/ClosingTcpConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

ClosingTcpConnection::ClosingTcpConnection(gloox::ConnectionDataHandler* handler, const gloox::LogSink& log,
                                           const std::string& server, int port)
    : gloox::ConnectionTCPClient(handler, log, server, port) {}

bool ClosingTcpConnection::send(const std::string& data) {
    m_sendMutex.lock();
    if (data.empty() || m_socket < 0) {
        m_sendMutex.unlock();
        return false;
    }
    ssize_t sent = 0;
    int error = 0;
    for (size_t done = 0; done < data.size(); done += static_cast<size_t>(sent)) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end
        // the process.
        sent = ::send(m_socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent >= 0) continue;
        if (errno == EINTR) {
            // The loop adds `sent` to `done`, so the -1 must become 0 for the same bytes to be
            // tried again.
            sent = 0;
            continue;
        }
        // Kept at once, since the unlock and the logging below may change errno.
        error = errno;
        break;
    }
    m_totalBytesOut += static_cast<long>(data.size());
    m_sendMutex.unlock();
    if (sent >= 0) return true;
    zumiLog((ZumiFormat("XMPP: a write failed (%1%); the receive side ends the connection after what the server "
                        "sent before") %
             std::strerror(error))
                .str(),
            1);
    return false;
}

void ClosingTcpConnection::cleanup() {
    // The limit serves one cleanup only: a second one finds 0 and closes without draining.
    const auto limit = std::exchange(graceful_, std::chrono::milliseconds(0));
    // As gloox's own cleanup: nothing is done while a sender or the receiver still uses the
    // socket (that cleanup then leaves it open too).
    if (limit.count() > 0 && m_socket >= 0 && m_sendMutex.trylock()) {
        if (m_recvMutex.trylock()) {
            if (!EndStreamOf(m_socket, limit))
                zumiLog("XMPP: the server did not end the stream in time; closing anyway", 1);
            m_recvMutex.unlock();
        }
        m_sendMutex.unlock();
    }
    gloox::ConnectionTCPClient::cleanup();
}

gloox::ConnectionBase* ClosingTcpConnection::newInstance() const {
    return new ClosingTcpConnection(m_handler, m_logInstance, m_server, m_port);
}

bool EndStreamOf(int socket, std::chrono::milliseconds limit) {
    // Queued data goes out before the end of the stream, whatever Nagle held back.
    if (::shutdown(socket, SHUT_WR) != 0) return false;
    // The end is fixed once, so a server that keeps sending cannot stretch the wait beyond
    // `limit`.
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // Readiness is only a hint; MSG_DONTWAIT keeps a false one from blocking past the limit.
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return true;
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got < 0) return false;
    }
}

}  // namespace XMPP
