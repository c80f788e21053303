#pragma once
// Base of the JSON settings files: one process-wide object per file owns its name, one
// recursive lock guarding the object's fields and the file, the whole-file load and a
// debounced save that writes from a worker of the global concurrent queue.
//
// Writes are atomic (temporary file in the same folder, fsync, rename, fsync of the
// folder); the file is 0600 in a folder created 0700, since every settings file holds
// sign-in secrets. A failed write is logged and the changes stay unsaved, so the next
// save or Flush() retries. An unreadable or unparsable file is logged and moved aside
// (".corrupt-<time>") instead of being overwritten by the next write.
//
// A derived class supplies SetFilename (the file name rule) and FromJson/ToJson (the JSON
// mapping), and calls Shutdown() first thing in its destructor, while its fields exist.
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Json.h"

class ZumiConfigBase {
public:
    ZumiConfigBase();
    virtual ~ZumiConfigBase();
    ZumiConfigBase(const ZumiConfigBase&) = delete;
    ZumiConfigBase& operator=(const ZumiConfigBase&) = delete;

    // Reads the file and applies it through FromJson. False when there is no file name, the
    // file is missing, empty, unreadable or unparsable; the fields then keep their values.
    bool Load();

    // Schedules a write and returns at once. Changes made before the write task takes the
    // lock all go into that one write.
    virtual void Save();
    // Makes sure `filename` is usable; false means there is no file at present.
    virtual bool SetFilename();
    // Parses the file image into the fields.
    virtual bool FromJson(const char* data, int size) = 0;
    // Serialises the fields.
    virtual void ToJson(std::string& out) = 0;

    // Writes unsaved changes now, on the caller's thread (the stop path of shutdown). True
    // when nothing is left unsaved.
    bool Flush();
    // The end of the file's life in this process (shutdown): writes what is unsaved now, on
    // the caller's thread, and from then on writes nothing, so no write runs while static
    // objects are destroyed. Later changes stay in memory only. True when nothing was lost.
    bool Close();
    // Whether changes have been saved (Save) but not yet written to disk.
    bool HasUnsavedChanges() const { return dirty_.load(); }

    std::atomic<bool> savePending{false};
    std::recursive_mutex lock;
    int32_t saveDelayMs = 100;
    std::string filename;

protected:
    // Detaches the queued write task (it then does nothing) and writes what is unsaved.
    // Derived destructors call it; the base destructor only detaches, since the derived
    // fields are gone by then. Not to be called while holding `lock`: a queued write may be
    // waiting for it.
    void Shutdown();

    // Reader helpers for the derived ReadJson: parses within the bounds of the one JSON
    // reader, treats a root that is not an object as a parse failure, and logs
    // "<typeName> JSON parsing error: %s" (level 0) or "ReadJson(<typeName>) ver = <n>" (level 2).
    static bool ParseSettingsJson(const char* data, int size, const std::string& typeName, Json::Value& root);
    // Typed member reads of the file: a member of the wrong type is logged with its key and
    // the file's name, and its default is used; the other members are still read.
    zplat::JsonMembers Members(const Json::Value& root, const std::string& typeName) const;
    // The same report for reads that do not go through Members (the device tables), their
    // keys below `prefix`.
    zplat::JsonMembers::Report MalformedReport(const std::string& typeName, const std::string& prefix = {}) const;
    // Writer helper: adds "version": 6 and writes with the stream writer's default settings.
    static std::string WriteSettingsJson(Json::Value root);

    // Secrets are stored sealed with the user's secret box, never in the clear. A value
    // that cannot be sealed is stored as "" (logged): the secret is lost, not exposed.
    static std::string ProtectSecret(const std::string& plain);
    // Accepts a sealed value and also a plain value written by an earlier version (which
    // the next write stores sealed). A sealed value that does not open reads as "" (logged).
    static std::string UnprotectSecret(const std::string& stored);

private:
    struct WriteGate;

    void WriteFile();  // the queued write task
    bool WriteNow();   // with `lock` held; dirty_ already cleared by the caller
    void KeepAside(const std::string& why);

    std::shared_ptr<WriteGate> gate_;
    std::atomic<bool> dirty_{false};
    std::atomic<bool> closed_{false};
};
