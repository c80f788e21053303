#pragma once
// One QApplication on the test's main thread, made by the first test that asks for it and
// destroyed after the last, while Qt's own globals still exist. Tests of the Qt thread
// service make their own on "Qt Main Thread" instead; ctest runs each test in its own process.
#include <QApplication>
#include <gtest/gtest.h>

QApplication* TestApp();

class QtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
};
