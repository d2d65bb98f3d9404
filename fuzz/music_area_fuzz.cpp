// The emulated PC, its resident FM driver and the player on a show whose music area is any
// bytes: the driver is handed whatever the area holds (a CMF or not), plays it from the timer
// interrupt for a few virtual seconds, and neither it nor the machine may misbehave.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/builtin_show.h"
#include "host/cli/options.h"
#include "host/cli/session.h"
#include "machine/core/machine.h"
#include "show/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto builtin = content::BuiltinShowPayload();
    host::Options o;
    o.frontend = host::FrontendKind::kHeadless;
    o.madePayload.assign(builtin.begin(), builtin.end());
    std::memset(o.madePayload.data() + player::kMusicAreaOffset, 0, player::kMusicAreaSize);
    std::memcpy(o.madePayload.data() + player::kMusicAreaOffset, data,
                std::min<size_t>(size, player::kMusicAreaSize));
    o.settings = std::array<uint8_t, 5>{0, 0, 0, 0x17, 0};  // straight to the prompt, music on
    o.opl = "fast";
    o.sound = false;
    o.timeLimit = 2.0;
    host::Session session;
    std::string error;
    if (!session.Prepare(o, false, error)) std::abort();
    try {
        session.Run();
    } catch (const machine::RunStopped&) {
        // the time limit: the prompt waits for an Enter that never comes
    }
    return 0;
}
