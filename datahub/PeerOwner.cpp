#include "datahub/PeerOwner.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// How the kernel's table writes an endpoint: the address's four bytes as one native word, then
// the port, both in hexadecimal.
std::string TableEndpoint(uint32_t address, uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(address), static_cast<unsigned>(port));
    return text;
}

struct TableRow {
    std::string uid;
    std::string inode;
};

bool Digits(const char* text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

}  // namespace

std::vector<std::string> LoopbackPeerOwners(const std::vector<LoopbackConnection>& connections, const std::string& proc) {
    std::vector<std::string> owners(connections.size());
    // The peer's socket is the row whose local end is our peer and whose remote end is us.
    std::map<std::string, TableRow> rows;
    std::ifstream table(proc + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        rows[local + " " + remote] = {uid, inode};
    }
    std::map<std::string, std::vector<size_t>> wanted;  // socket inode -> connections
    for (size_t i = 0; i < connections.size(); ++i) {
        const LoopbackConnection& c = connections[i];
        const auto row = rows.find(TableEndpoint(c.peerAddress, c.peerPort) + " " +
                                   TableEndpoint(c.localAddress, c.localPort));
        if (row == rows.end()) continue;
        owners[i] = "user " + row->second.uid;
        if (row->second.inode != "0") wanted["socket:[" + row->second.inode + "]"].push_back(i);
    }
    if (wanted.empty()) return owners;
    DIR* processes = opendir(proc.c_str());
    if (!processes) return owners;
    size_t left = wanted.size();
    while (left > 0) {
        const dirent* process = readdir(processes);
        if (!process) break;
        if (!Digits(process->d_name)) continue;
        const std::string fdDir = proc + "/" + process->d_name + "/fd";
        DIR* files = opendir(fdDir.c_str());
        if (!files) continue;  // another user's process, or one that has ended
        while (left > 0) {
            const dirent* file = readdir(files);
            if (!file) break;
            char target[64];
            const ssize_t n = readlink((fdDir + "/" + file->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            const auto it = wanted.find(target);
            if (it == wanted.end() || it->second.empty()) continue;
            for (size_t i : it->second) owners[i] = std::string("process ") + process->d_name;
            it->second.clear();
            --left;
        }
        closedir(files);
    }
    closedir(processes);
    return owners;
}
