// The desktop program's entry: everything lives in the libraries.
#include "ui/draw/app_main.h"

int main(int argc, char** argv) { return orvik::ui::desktop_main(argc, argv); }
