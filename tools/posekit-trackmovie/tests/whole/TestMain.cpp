// The same start as the other tests of the program.
#include "../TestMain.cpp"
