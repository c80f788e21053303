#pragma once
// ZUMI_TEST_CAMERA_CONTROL=<camera tree>: the test build's cameras get the pan-tilt-zoom
// control of a written camera tree (tests/data/v4l2/ptz/<name>): its USB ids and descriptors
// pick the control's class, its control table stands in for the driver, and every value set
// and extension-unit request is logged ("Test camera control: ...").
void InstallCameraControlTablesForTest();
