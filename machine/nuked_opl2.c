/* The Nuked OPL3 core (from adplug's source, as Debian ships it) stepped as the OPL2 it stands
 * in for. An OPL2 has one register bank: the chip's second bank of 18 operators and 9 channels is
 * never written, so its operators stay keyed off at zero frequency and put out exactly 0. The
 * OPL3 core still computes all 36 operators every sample; this sample step computes the first
 * 18 and mixes the first 9 channels, and is otherwise the core's own, in the core's own order:
 * every sample comes out the same as from the whole OPL3 (the tests compare the two sample for
 * sample), at less than half the cost (with the whole of it in one file, optimised fully).
 * Operators that are off or silent, a third or more of them in a typical piece, are stepped
 * with less work (EnvelopeCalc, SlotGenerate below), to the same results.
 *
 * The core's source is compiled here, into this file, with its public names changed, so
 * that they neither clash with nor stand in for those of the adplug library that the fast core
 * comes from. */
#define OPL3_Generate VgashowNuked_Generate
#define OPL3_GenerateResampled VgashowNuked_GenerateResampled
#define OPL3_GenerateStream VgashowNuked_GenerateStream
#define OPL3_Reset VgashowNuked_Reset
#define OPL3_WriteReg VgashowNuked_WriteReg
#define OPL3_WriteRegBuffered VgashowNuked_WriteRegBuffered
#define envelope_gen VgashowNuked_envelope_gen
#include "nukedopl.c"

#include "machine/nuked_opl2.h"

#include <stdlib.h>

enum
{
    kBankOperators = 18,
    kBankChannels = 9,
    /* From this attenuation on, every waveform's level (its log-sine plus eight times the
     * attenuation) is at least 0xc00: the exponent, at most 0xffe, is shifted right by 12 or
     * more, to 0. */
    kSilentAttenuation = 0x180
};

/* OPL3_EnvelopeCalc. An operator whose envelope is off (a third of them in a typical piece)
 * takes no envelope step, so the step is not worked out for it. */
static void EnvelopeCalc(opl3_slot *slot)
{
    if (slot->eg_gen != envelope_gen_num_off)
    {
        OPL3_EnvelopeCalc(slot);
        return;
    }
    slot->eg_out = slot->eg_rout + (slot->reg_tl << 2)
                 + (slot->eg_ksl >> kslshift[slot->reg_ksl]) + *slot->trem;
    slot->eg_rout = 0x1ff;
}

/* OPL3_SlotGenerate. An operator attenuated so far that it is silent puts out 0, or the -1 that
 * the full sine's negative half gives (0 ^ ~0), without its waveform being looked up. Without
 * OPL3 mode the waveform register holds 0-3. */
static void SlotGenerate(opl3_slot *slot)
{
    if (slot->eg_out >= kSilentAttenuation && slot->reg_wf < 4)
    {
        const Bit16u phase = (Bit16u)(slot->pg_phase >> 9) + *slot->mod;
        slot->out = (slot->reg_wf == 0 && (phase & 0x200)) ? -1 : 0;
        return;
    }
    OPL3_SlotGenerate(slot);
}

static void MixBank(opl3_chip *chip, Bit32s *mix, int right)
{
    Bit8u ii;
    Bit8u jj;
    Bit16s accm;
    *mix = 0;
    for (ii = 0; ii < kBankChannels; ii++)
    {
        accm = 0;
        for (jj = 0; jj < 4; jj++)
        {
            accm += *chip->channel[ii].out[jj];
        }
        *mix += (Bit16s)(accm & (right ? chip->channel[ii].chb : chip->channel[ii].cha));
    }
}

/* One sample: OPL3_Generate without the second bank's operators and channels. */
static void GenerateBank(opl3_chip *chip, Bit16s *buf)
{
    Bit8u ii;

    buf[1] = OPL3_ClipSample(chip->mixbuff[1]);

    for (ii = 0; ii < 12; ii++)
    {
        OPL3_SlotCalcFB(&chip->slot[ii]);
        OPL3_PhaseGenerate(&chip->slot[ii]);
        EnvelopeCalc(&chip->slot[ii]);
        SlotGenerate(&chip->slot[ii]);
    }

    for (ii = 12; ii < 15; ii++)
    {
        OPL3_SlotCalcFB(&chip->slot[ii]);
        OPL3_PhaseGenerate(&chip->slot[ii]);
        EnvelopeCalc(&chip->slot[ii]);
    }

    if (chip->rhy & 0x20)
    {
        OPL3_GenerateRhythm1(chip);
    }
    else
    {
        SlotGenerate(&chip->slot[12]);
        SlotGenerate(&chip->slot[13]);
        SlotGenerate(&chip->slot[14]);
    }

    MixBank(chip, &chip->mixbuff[0], 0);

    for (ii = 15; ii < kBankOperators; ii++)
    {
        OPL3_SlotCalcFB(&chip->slot[ii]);
        OPL3_PhaseGenerate(&chip->slot[ii]);
        EnvelopeCalc(&chip->slot[ii]);
    }

    if (chip->rhy & 0x20)
    {
        OPL3_GenerateRhythm2(chip);
    }
    else
    {
        SlotGenerate(&chip->slot[15]);
        SlotGenerate(&chip->slot[16]);
        SlotGenerate(&chip->slot[17]);
    }

    buf[0] = OPL3_ClipSample(chip->mixbuff[0]);

    MixBank(chip, &chip->mixbuff[1], 1);

    OPL3_NoiseGenerate(chip);

    if ((chip->timer & 0x3f) == 0x3f)
    {
        chip->tremolopos = (chip->tremolopos + 1) % 210;
    }
    if (chip->tremolopos < 105)
    {
        chip->tremolo = chip->tremolopos >> chip->tremoloshift;
    }
    else
    {
        chip->tremolo = (210 - chip->tremolopos) >> chip->tremoloshift;
    }

    if ((chip->timer & 0x3ff) == 0x3ff)
    {
        chip->vibpos = (chip->vibpos + 1) & 7;
    }

    chip->timer++;

    while (chip->writebuf[chip->writebuf_cur].time <= chip->writebuf_samplecnt)
    {
        if (!(chip->writebuf[chip->writebuf_cur].reg & 0x200))
        {
            break;
        }
        chip->writebuf[chip->writebuf_cur].reg &= 0x1ff;
        OPL3_WriteReg(chip, chip->writebuf[chip->writebuf_cur].reg,
                      chip->writebuf[chip->writebuf_cur].data);
        chip->writebuf_cur = (chip->writebuf_cur + 1) % OPL_WRITEBUF_SIZE;
    }
    chip->writebuf_samplecnt++;
}

struct NukedOpl2
{
    opl3_chip chip;
    uint32_t rate;
};

NukedOpl2 *NukedOpl2_New(uint32_t rate)
{
    NukedOpl2 *core = (NukedOpl2 *)malloc(sizeof(NukedOpl2));
    if (core != NULL)
    {
        core->rate = rate;
        OPL3_Reset(&core->chip, rate);
    }
    return core;
}

void NukedOpl2_Free(NukedOpl2 *core)
{
    free(core);
}

void NukedOpl2_Reset(NukedOpl2 *core)
{
    OPL3_Reset(&core->chip, core->rate);
}

void NukedOpl2_Write(NukedOpl2 *core, uint8_t reg, uint8_t value)
{
    OPL3_WriteRegBuffered(&core->chip, reg, value);
}

/* OPL3_GenerateStream and OPL3_GenerateResampled, stepping GenerateBank. */
void NukedOpl2_Generate(NukedOpl2 *core, int16_t *frames, uint32_t count)
{
    opl3_chip *chip = &core->chip;
    uint32_t i;
    for (i = 0; i < count; i++)
    {
        while (chip->samplecnt >= chip->rateratio)
        {
            chip->oldsamples[0] = chip->samples[0];
            chip->oldsamples[1] = chip->samples[1];
            GenerateBank(chip, chip->samples);
            chip->samplecnt -= chip->rateratio;
        }
        frames[0] = (Bit16s)((chip->oldsamples[0] * (chip->rateratio - chip->samplecnt)
                              + chip->samples[0] * chip->samplecnt) / chip->rateratio);
        frames[1] = (Bit16s)((chip->oldsamples[1] * (chip->rateratio - chip->samplecnt)
                              + chip->samples[1] * chip->samplecnt) / chip->rateratio);
        chip->samplecnt += 1 << RSM_FRAC;
        frames += 2;
    }
}
