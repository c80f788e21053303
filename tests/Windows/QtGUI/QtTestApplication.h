#pragma once
// One QApplication on the test's main thread, made by the first test that asks for it and
// destroyed after the last, while Qt's own globals still exist. Tests of the Qt thread
// service make their own on "Qt Main Thread" instead: as a process holds one application at a
// time, they end this one first (ReleaseTestApp), and the next test that asks makes it anew.
#include <QApplication>
#include <gtest/gtest.h>

QApplication* TestApp();
// Destroys the test thread's application, if one was made; TestApp() makes a new one.
void ReleaseTestApp();

class QtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
};
