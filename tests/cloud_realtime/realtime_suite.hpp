#pragma once
// The suite's one zephra-cloud, started by the test environment in realtime_cloud_test.cpp.
#include "cloud_harness.hpp"

cloud_test::Server *realtimeSuiteServer();
