#pragma once
// One QApplication for the whole UI suite, made on the test's main thread before the
// first test and destroyed after the last, while Qt's own globals still exist.
#include <QApplication>
#include <gtest/gtest.h>

QApplication* TestApp();

class QtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
};
