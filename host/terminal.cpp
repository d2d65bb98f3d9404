#include <cstdio>

#include "host/frontend.h"
namespace host {
int RunTerminal(const Options&) {
    std::fputs("vgashow: the terminal view is not built yet\n", stderr);
    return kExitUsage;
}
}  // namespace host
