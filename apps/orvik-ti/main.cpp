// The console program's entry: everything lives in the libraries.
#include "commands/entry.h"

int main(int argc, char** argv) { return orvik::commands::program_main(argc, argv); }
