#pragma once
// Driving a clinician's clinic page with the pointer, as its "Clinic page:" lines (the test
// build's ZUMI_TEST_CLINIC watcher) say where each control is: open the page from its entry,
// then press a control on it.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/TypeKeys.h"
#include "support/WaitUntil.h"

namespace zumiproc {

// The embedded browser checks certificates through NSS: the authorities of `pems` (PEM
// certificates one after another) go into a private database in the home `homeDir` the program
// runs with.
inline bool TrustInBrowser(const std::string& homeDir, const std::string& pems) {
    const std::string db = homeDir + "/.pki/nssdb";
    if (std::system(("mkdir -p '" + db + "' && certutil -N -d sql:'" + db + "' --empty-password").c_str()) != 0)
        return false;
    std::istringstream in(pems);
    std::string line, pem;
    int n = 0;
    while (std::getline(in, line)) {
        pem += line + "\n";
        if (line != "-----END CERTIFICATE-----") continue;
        const std::string file = homeDir + "/ca" + std::to_string(n) + ".pem";
        std::ofstream(file) << pem;
        pem.clear();
        if (std::system(("certutil -A -d sql:'" + db + "' -n zumi-test-ca-" + std::to_string(n++) + " -t C,, -i '" +
                         file + "'")
                            .c_str()) != 0)
            return false;
    }
    return n > 0;
}

class ClinicPageClicks {
public:
    ClinicPageClicks(std::string display, const Child& zumi, std::string log)
        : ClinicPageClicks(std::move(display), zumi.Pid(), std::move(log)) {}
    // A zumi some other program started (a script), known by its process id.
    ClinicPageClicks(std::string display, pid_t pid, std::string log)
        : display_(std::move(display)), pid_(pid), log_(std::move(log)) {}

    std::string Page() const { return NewestLineWith(ReadLog(log_), "Clinic page:"); }
    std::function<bool()> Shows(const std::string& part) const {
        return [this, part] { return Page().find(part) != std::string::npos; };
    }
    // Opens the page from its entry until its search box shows.
    bool Open() const {
        using namespace std::chrono_literals;
        if (!zumi_test::WaitUntil(Shows(" entry at "), 240s)) return false;
        for (int attempt = 0; attempt < 3 && !Shows(" search at ")(); ++attempt) {
            RaiseWindowsOf(display_, pid_);
            if (!ClickWhere(display_, Page(), " entry at ")) return false;
            zumi_test::WaitUntil(Shows(" search at "), 10s);
        }
        return Shows(" search at ")();
    }
    // Clicks the control after `marker` until `done` holds (a click that landed while another
    // window lay on top is tried again, three times at most). A control gone after a click has
    // taken it: then only `done` is waited for.
    bool Press(const std::string& marker, const std::function<bool()>& done) const {
        using namespace std::chrono_literals;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string line = Page();
            if (line.find(marker) == std::string::npos) return zumi_test::WaitUntil(done, 30s);
            RaiseWindowsOf(display_, pid_);
            if (!ClickWhere(display_, line, marker)) return false;
            if (zumi_test::WaitUntil(done, 20s)) return true;
        }
        return false;
    }

private:
    std::string display_;
    pid_t pid_;
    std::string log_;
};

}  // namespace zumiproc
