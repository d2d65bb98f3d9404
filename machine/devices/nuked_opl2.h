/* The accurate OPL2 core: Nuked OPL3 stepped over the one register bank an OPL2 has. Samples
 * come out as from the library's Nuked core given the same writes: interleaved stereo frames,
 * a write landing two samples after it is made, as the core buffers writes. */
#ifndef VGASHOW_MACHINE_NUKED_OPL2_H
#define VGASHOW_MACHINE_NUKED_OPL2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NukedOpl2 NukedOpl2;

/* A chip at power-on, producing `rate` frames a second (the chip's own is 49716); NULL when
 * out of memory. */
NukedOpl2 *NukedOpl2_New(uint32_t rate);
void NukedOpl2_Free(NukedOpl2 *core);
void NukedOpl2_Reset(NukedOpl2 *core);
void NukedOpl2_Write(NukedOpl2 *core, uint8_t reg, uint8_t value);
void NukedOpl2_Generate(NukedOpl2 *core, int16_t *frames, uint32_t count);
/* Whether the operators are stepped on the processor's vector unit where it has one (the
 * default) or one at a time: the same samples either way, at different costs. */
void NukedOpl2_UseVectorUnit(NukedOpl2 *core, int use);

#ifdef __cplusplus
}
#endif

#endif
