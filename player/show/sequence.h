// The show from start to exit: the program's main procedure.
#pragma once

namespace player {

[[noreturn]] void ShowSequence();

}  // namespace player
