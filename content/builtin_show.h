// The show that vgashow carries: its ShowPayload (38,101 bytes).
#pragma once

#include <cstdint>
#include <span>

namespace content {

std::span<const uint8_t> BuiltinShowPayload();

}  // namespace content
