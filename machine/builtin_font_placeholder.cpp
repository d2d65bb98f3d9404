/*
 * Defines the built-in character set with all 4096 bytes zero.
 */
#include "machine/vga.h"
namespace machine {
const uint8_t kBuiltinFont8x16[4096] = {};
}
