// The arguments of `vgashow make`: its own options (the parts, settings and outputs of the show it
// makes) and the options of vgashow it passes on to the run it plays or records.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "authoring/show.h"
#include "host/cli/option_table.h"
#include "host/cli/options.h"

namespace host {

struct MakeArguments {
    authoring::ShowRecipe recipe;
    std::string closingFile;
    std::vector<std::string> outputs;  // -o, as given
    bool play = false;
    bool help = false;
    bool version = false;
    Options options;  // vgashow's own options, for the run it plays or records and the web page
};

// make's own options, one row each (host/cli/make_options.cpp).
std::span<const OptionRow<MakeArguments>> MakeOptionTable();

// Parses argv (argv[0] is "make"); false with `error` set on a usage error. An option of vgashow
// that make does not pass on is refused.
bool ParseMakeArguments(int argc, char** argv, MakeArguments& arguments, std::string& error);

std::string MakeUsageText();

}  // namespace host
