#include "ui/draw/app_main.h"

#include <cstdio>

namespace orvik::ui {
int desktop_main(int, char**) {
    std::fputs("orvik-ti-ui: not built yet\n", stderr);
    return 1;
}
}  // namespace orvik::ui
