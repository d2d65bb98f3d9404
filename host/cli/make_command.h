// `vgashow make`: a show from the files artists keep (picture, font, music, closing line),
// written as a show file, a DOS program or release, or a web page, previewed or recorded at
// once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "authoring/show.h"
#include "host/cli/options.h"

namespace host {

// What `vgashow make` with these arguments comes to, with nothing written yet: the words it
// says and the files it writes. The maker web page runs the same.
struct MakeOutcome {
    int status = 0;         // the exit status: 0, or kExitUsage when a part or option is unusable
    std::string report;     // the summary, the warnings and what is written, for standard output
    std::string error;      // the message for standard error, when the status is not 0
    bool textOnly = false;  // --help or --version: the report is all there is
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // path, bytes
    authoring::MadeShow show;
    bool run = false;  // --play or --record: `options` play the made show
    Options options;
};

// Makes the show and every output's bytes (argv[0] is "make"); reads the parts, writes nothing.
MakeOutcome MakeFiles(int argc, char** argv);

// Runs `vgashow make` with its own arguments (argv[0] is "make"). `runShow` plays a show as the
// main command would (window, terminal, headless or recording, as the options say); it is used
// for --play and --record. Returns the exit code.
int RunMake(int argc, char** argv, const std::function<int(const Options&)>& runShow);

}  // namespace host
