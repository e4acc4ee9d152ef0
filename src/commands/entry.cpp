#include "commands/entry.h"

#include <cstdio>

namespace orvik::commands {
int program_main(int, char**) {
    std::fputs("orvik-ti: not built yet\n", stderr);
    return 1;
}
}  // namespace orvik::commands
