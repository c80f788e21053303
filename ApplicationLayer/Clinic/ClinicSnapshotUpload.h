#pragma once
// Where a saved snapshot learns whether it may be offered for upload: the clinic service,
// when it runs with a file-upload set-up and a visit target with a name, answers the target's
// name and the upload's metadata (JSON text). Without an entry, or with an empty name, a
// snapshot's notification offers no upload.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

struct ClinicSnapshotUpload : RegisteredHooks<ClinicSnapshotUpload> {
    struct Target {
        std::string name;
        std::string metadata;
    };
    std::function<Target()> target;

    ZUMI_SLOTS(ClinicSnapshotUpload, target)
};
