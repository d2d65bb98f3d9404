// vgashow's command line on any words (the input split at newlines), with its times and key
// lists: an error or options within their stated bounds; and the same words as the arguments of
// vgashow make (its own options and those it passes on), which end in an error or arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/cli/make_options.h"
#include "host/cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"vgashow"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string error;
    const auto options = host::ParseOptions(static_cast<int>(words.size()), argv.data(), error);
    if (!options) {
        if (error.empty()) std::abort();
    } else {
        for (const host::ScheduledKey& key : options->keys)
            if (!(key.seconds >= 0 && key.seconds <= host::kMaxVirtualSeconds)) std::abort();
        for (const host::Screenshot& shot : options->screenshots)
            if (!(shot.seconds >= 0 && shot.seconds <= host::kMaxVirtualSeconds)) std::abort();
        if (options->timeLimit &&
            !(*options->timeLimit > 0 && *options->timeLimit <= host::kMaxVirtualSeconds))
            std::abort();
    }
    argv[0] = const_cast<char*>("make");
    error.clear();
    host::MakeArguments make;
    if (!host::ParseMakeArguments(static_cast<int>(words.size()), argv.data(), make, error) &&
        error.empty())
        std::abort();
    std::vector<host::ScheduledKey> keys;
    host::ParseKeyList(std::string(reinterpret_cast<const char*>(data), size), keys, error);
    return 0;
}
