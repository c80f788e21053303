#pragma once
// For a test program whose cases reach HTTPS servers through the client's $ZUMI_CA_BUNDLE.
// The client reads that variable once a process, at its first request, whichever case makes
// it; so before the first case the variable names the program's one bundle file, which each
// case then fills with its own server's CA (HttpsTestServer::CaBundleFor). Included by any
// number of a program's sources, it registers once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/HttpsTestServer.h"

namespace zumitest {

class OneCaBundleForTheProgram : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("ZUMI_CA_BUNDLE", HttpsTestServer::CaBundle().c_str(), 1); }
};

inline ::testing::Environment* const kOneCaBundleForTheProgram =
    ::testing::AddGlobalTestEnvironment(new OneCaBundleForTheProgram);

}  // namespace zumitest
