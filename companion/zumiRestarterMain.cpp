// zumiRestarter: see companion/Restarter.h.
#include <string>
#include <vector>

#include "companion/Restarter.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunRestarter(args, DefaultRestarterSetup());
}
