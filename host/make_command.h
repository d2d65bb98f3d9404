// `vgashow make`: a show from the files artists keep (picture, font, music, closing line),
// written as a show file or a DOS program, previewed or recorded at once.
#pragma once

#include <functional>

#include "host/options.h"

namespace host {

// Runs `vgashow make` with its own arguments (argv[0] is "make"). `runShow` plays a show as the
// main command would (window, terminal, headless or recording, as the options say); it is used
// for --play and --record. Returns the exit code.
int RunMake(int argc, char** argv, const std::function<int(const Options&)>& runShow);

}  // namespace host
