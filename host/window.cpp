#include <cstdio>

#include "host/frontend.h"
namespace host {
int RunWindow(const Options&) {
    std::fputs("vgashow: the window is not built yet\n", stderr);
    return kExitUsage;
}
}  // namespace host
