/*
 * Passes the command line to the Qt test runner and exits with its result.
 */
#include "QtApplicationMain.h"

int main(int argc, char** argv)
{
  return viewhub::testing::runTestsWithQtApplication(argc, argv);
}
