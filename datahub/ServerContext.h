#pragma once
// The data hub's HTTPS endpoint: GET of one path answers the latest readings of the serial
// device as JSON; OPTIONS answers 204; anything else 404. One request per connection. It
// listens on 127.0.0.1 only, and its CORS headers name only an allowed origin.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datahub/DataHubHttp.h"

class SerialPortDevice;
struct DataHubSessionRecord;

struct DataHubServerOptions {
    int port = 4433;                                    // 0: a free port (tests)
    std::chrono::milliseconds headerTime{5000};         // for the handshake and the request's header
    std::chrono::milliseconds answerTime{5000};         // for writing the answer and the close
    size_t headerLimit = 8192;                          // bytes of request header
    int connectionLimit = 16;                           // more at once: the longest idle is closed
    bool startSerial = true;                            // list the ports and start the scan
};

// The origins whose pages may read the vitals: the account's clinic platforms' web roots, set
// by the application, and the install value "DataHubAllowedOrigins".
using DataHubOriginSource = std::function<std::vector<std::string>()>;
void SetDataHubOriginSource(DataHubOriginSource source);
// True for an origin of the source or of the install value "DataHubAllowedOrigins".
bool DataHubOriginAllowed(const std::string& origin);

class ServerContext : public std::enable_shared_from_this<ServerContext> {
public:
    // The process's server: once, from the start-up; failures are logged. The port is the
    // install value "DataHubPort" when it holds one, else 4433.
    static void Start(const std::string& certificateChainFile, const std::string& privateKeyFile,
                      const std::string& path);
    // Ends the process's server and its device side (at shutdown).
    static void Shutdown();

    // A server of its own, for `device`; empty when it cannot start (logged).
    static std::shared_ptr<ServerContext> Create(const std::string& certificateChainFile,
                                                 const std::string& privateKeyFile, const std::string& path,
                                                 SerialPortDevice& device, DataHubServerOptions options = {});
    ~ServerContext();
    // Stops accepting, ends the open connections and waits for their threads.
    void Stop();
    int Port() const { return port_; }
    int OpenConnections() const { return open_; }

private:
    struct Impl;
    ServerContext(SerialPortDevice& device, DataHubServerOptions options);
    void Run();
    void p_Accept();
    void p_Session(std::shared_ptr<void> io, std::shared_ptr<void> socket, std::shared_ptr<DataHubSessionRecord> record);
    // A slot for a new connection (the sessions lock is held), or null when none can be had.
    // `socket`: the new connection's.
    std::shared_ptr<DataHubSessionRecord> p_Admit(const std::shared_ptr<void>& io, void* socket);

    SerialPortDevice& device_;
    const DataHubServerOptions options_;
    std::unique_ptr<Impl> impl_;
    std::thread serverThread_;
    std::atomic<bool> running_{false};
    std::string path_;
    int port_ = 0;
    std::atomic<int> open_{0};
};
