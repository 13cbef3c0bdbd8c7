/*
 * Hands the program's arguments to the shared Qt test runner and returns its result.
 */
#include "posekit/engines/tests/support/QtTestMain.h"

int main(int argc, char** argv)
{
  return engines_test::runQtTests(argc, argv);
}
