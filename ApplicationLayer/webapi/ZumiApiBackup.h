#pragma once
// The web API's commands kept for a replay after a crash: the queue the web API filled, in
// order, written into "configA.json" as a text archive whose every command is encrypted.
#include <json/json.h>

#include <deque>
#include <mutex>
#include <string>

namespace webapi {

class APIBackup {
public:
    static APIBackup& Instance();

    void Add(const Json::Value& command);
    void Clear();
    std::deque<Json::Value> Commands();
    // Writes only while the saving switch is on.
    void Save();

    // The archive text of the queue (white space runs made one space) and its reading back;
    // Load throws on a malformed text and leaves the queue empty then.
    std::string ArchiveText();
    void LoadArchive(const std::string& text);

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/) {
        std::lock_guard<std::mutex> g(lock_);
        ar & commands_;
    }

private:
    std::mutex lock_;
    std::deque<Json::Value> commands_;
};

// The saving switch (off at start).
void SetBackupSaving(bool on);
bool BackupSaving();

// The key of the commands' encryption: 16 characters, a setting of its own.
void SetBackupKey(const std::string& key);
std::string BackupKey();

// One command's stored string (AES-128-CFB under the key, Base64 in 72-character lines)
// and back; a text that does not decrypt to JSON gives null.
std::string EncryptCommand(const Json::Value& command);
Json::Value DecryptCommand(const std::string& stored);

// Reads the stored backup into the queue. False when there is none or it does not read
// (the queue is then empty).
bool loadBackup();

}  // namespace webapi
