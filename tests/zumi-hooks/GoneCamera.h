#pragma once
// ZUMI_TEST_GONE_CAMERA=<recorded V4L2 tree>: once the services run, every camera the test
// build opens is the tree's unplugged camera, which fails to start as a real one does (the
// device is listed but cannot be opened). Logs "Test camera: every camera is gone".
#include <string>

void InstallGoneCameraForTest(const std::string& tree);
