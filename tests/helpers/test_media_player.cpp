// A stand-in for the call-test station's media player: an HTTP server on 127.0.0.1 that
// answers the player's control requests ("load?file=", "getstate", "getpos", "stop", "exit")
// from a script, "player.conf" in its working folder (one key=value a line):
//   port=<n>                   the port it listens on
//   speed=<x>                  seconds of position per real second (default 1)
//   length.<file>=<seconds>    how long a loaded file plays before the state is "STOP"
//                              (default length.default, itself 1000)
//   exit=1                     leave on "exit" (by default it stays, as a hung player would)
// Each request is appended to "requests.log" there: "<pid> <ms since start> <path>"; a port
// it cannot listen on is written there too ("! cannot listen on <port>: <reason>").
// The port is bound with SO_REUSEPORT: the test holds it the same way until the player comes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> ReadConf() {
    std::map<std::string, std::string> conf;
    std::ifstream in("player.conf");
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return conf;
}

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

int main() {
    const auto conf = ReadConf();
    const auto value = [&](const std::string& key, const std::string& fallback) {
        const auto it = conf.find(key);
        return it == conf.end() ? fallback : it->second;
    };
    const int port = std::atoi(value("port", "8021").c_str());
    const double speed = std::atof(value("speed", "1").c_str());
    const bool exitOnRequest = value("exit", "0") == "1";
    const Clock::time_point started = Clock::now();

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
        const int error = errno;
        std::ofstream("requests.log", std::ios::app)
            << "! cannot listen on " << port << ": " << std::strerror(error) << std::endl;
        std::fprintf(stderr, "test_media_player: cannot listen on %d: %s\n", port, std::strerror(error));
        return 1;
    }

    std::string file;
    bool playing = false;
    Clock::time_point loadedAt = started;
    const auto position = [&] {
        return playing ? std::chrono::duration<double>(Clock::now() - loadedAt).count() * speed : 0.0;
    };
    const auto length = [&] { return std::atof(value("length." + file, value("length.default", "1000")).c_str()); };

    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, size_t(n));
        }
        std::string path;
        if (request.rfind("GET /", 0) == 0) path = request.substr(5, request.find(' ', 5) - 5);
        {
            std::ofstream log("requests.log", std::ios::app);
            log << ::getpid() << ' '
                << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << ' ' << path
                << std::endl;
        }
        int status = 200;
        std::string body;
        if (path.rfind("load?file=", 0) == 0) {
            file = Decode(path.substr(10));
            playing = true;
            loadedAt = Clock::now();
        } else if (path == "getstate") {
            body = playing && position() < length() ? "PLAY" : "STOP";
        } else if (path == "getpos") {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", position());
            body = text;
        } else if (path == "stop") {
            playing = false;
        } else if (path != "exit") {
            status = 404;
        }
        const std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                                   "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        (void)!::write(client, answer.data(), answer.size());
        ::close(client);
        if (path == "exit" && exitOnRequest) return 0;
    }
}
