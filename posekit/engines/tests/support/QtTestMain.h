#pragma once
// The main of the engines' test programs that need Qt: a QApplication on Qt's offscreen
// platform (for video displays and the overlay texts' fonts), the foundation started and
// the main thread registered as the library's start-up does, no message box ever shown.
//
//   int main(int argc, char** argv) { return engines_test::runQtTests(argc, argv); }

namespace engines_test {

int runQtTests(int argc, char** argv);

} // namespace engines_test
