#pragma once
// The leak check of a test program, run at the end of its main rather than at the exit; every
// test program's main calls it after RUN_ALL_TESTS (see LeakCheckAtEnd.cpp for why). Does
// nothing in a build without AddressSanitizer.

namespace zumi_test {

void CheckLeaksAtMainEnd();

}  // namespace zumi_test
