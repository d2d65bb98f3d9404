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

/* Without OPL3 mode, which only the second bank's register 105h turns on and an OPL2 cannot
 * write, the core keeps every channel two-operator (or a drum in rhythm mode), both of its
 * outputs on (cha = chb = ~0), and the waveform register at 0-3. The step below is the core's
 * arithmetic for that chip, each value in the core's own types, written out in one place: no
 * calls through the core's tables of envelope and waveform functions, each channel's
 * frequency looked up once a sample for both its operators, and the channels mixed from their
 * operators directly rather than through the core's output pointers. */

/* From this attenuation on, every waveform's level (its log-sine plus eight times the
 * attenuation) is at least 0xc00: the exponent, at most 0xffe, is shifted right by 12 or more,
 * to 0. */
enum
{
    kSilentAttenuation = 0x180
};

/* The four OPL2 waveforms as the core's OPL3_EnvelopeCalcSin0-3 make them from the quarter
 * sine in logsinrom: the phase bit that mirrors the quarter (0 for the quarter sine, which
 * repeats it), the phase bit whose half or quarter is silent (the core's log 0x1000), and the
 * phase bit whose half is negative (only the full sine has one). */
static const Bit16u wave_mirror[4] = { 0x100, 0x100, 0x100, 0x000 };
static const Bit16u wave_silent[4] = { 0x000, 0x200, 0x000, 0x100 };
static const Bit16u wave_negative[4] = { 0x200, 0x000, 0x000, 0x000 };

/* envelope_sin[wf](phase, envelope) for waveforms 0-3, without branches on the phase (which
 * falls anywhere from one sample to the next). */
static inline Bit16s OperatorOutput(Bit16u phase, Bit16u envelope, Bit8u wf)
{
    const Bit16u neg = (phase & wave_negative[wf]) ? 0xffff : 0;
    Bit16u out;
    Bit32u level;
    if (envelope >= kSilentAttenuation)
    {
        /* Attenuated to silence: 0, or the ~0 of a negative half. */
        return (Bit16s)neg;
    }
    phase &= 0x3ff;
    out = logsinrom[(phase & 0xff) ^ ((phase & wave_mirror[wf]) ? 0xff : 0)];
    if (phase & wave_silent[wf])
    {
        out = 0x1000;
    }
    /* OPL3_EnvelopeCalcExp */
    level = out + (envelope << 3);
    if (level > 0x1fff)
    {
        level = 0x1fff;
    }
    return (Bit16s)((Bit16s)(((exprom[(level & 0xff) ^ 0xff] | 0x400) << 1) >> (level >> 8))
                    ^ neg);
}

/* OPL3_SlotGenerate, OPL3_SlotGenerateZM and OPL3_SlotGeneratePhase: the operator's output at
 * this phase. */
static inline void GenerateAt(opl3_slot *slot, Bit16u phase)
{
    slot->out = OperatorOutput(phase, slot->eg_out, slot->reg_wf);
}

static inline void Generate(opl3_slot *slot)
{
    GenerateAt(slot, (Bit16u)(slot->pg_phase >> 9) + *slot->mod);
}

/* OPL3_EnvelopeCalc's step size for a rate at this moment of the chip's timer. */
static inline Bit8u EnvelopeIncrement(Bit8u eg_rate, Bit16u timer)
{
    const Bit8u rate_h = eg_rate >> 2;
    const Bit8u rate_l = eg_rate & 3;
    const Bit8s shift = eg_incsh[rate_h];
    if (shift > 0)
    {
        if ((timer & ((1 << shift) - 1)) != 0)
        {
            return 0;
        }
        return eg_incstep[eg_incdesc[rate_h]][rate_l][(timer >> shift) & 0x07];
    }
    return eg_incstep[eg_incdesc[rate_h]][rate_l][timer & 0x07] << (-shift);
}

/* OPL3_EnvelopeCalc with the envelope_gen functions in line. An operator that is off, or held
 * at its sustain level, makes no step, so the step size is not worked out for it (the core
 * works it out for every operator and reads it only in the states that step). */
static inline void EnvelopeCalc(opl3_slot *slot, Bit16u timer)
{
    Bit16s rout = slot->eg_rout;
    slot->eg_out = rout + (slot->reg_tl << 2) + (slot->eg_ksl >> kslshift[slot->reg_ksl])
                 + *slot->trem;
    switch (slot->eg_gen)
    {
    case envelope_gen_num_off:
        slot->eg_rout = 0x1ff;
        return;
    case envelope_gen_num_attack:
        if (rout == 0x00)
        {
            slot->eg_gen = envelope_gen_num_decay;
            OPL3_EnvelopeUpdateRate(slot);
            return;
        }
        slot->eg_inc = EnvelopeIncrement(slot->eg_rate, timer);
        rout += ((~rout) * slot->eg_inc) >> 3;
        if (rout < 0x00)
        {
            rout = 0x00;
        }
        slot->eg_rout = rout;
        return;
    case envelope_gen_num_decay:
        if (rout >= slot->reg_sl << 4)
        {
            slot->eg_gen = envelope_gen_num_sustain;
            OPL3_EnvelopeUpdateRate(slot);
            return;
        }
        slot->eg_inc = EnvelopeIncrement(slot->eg_rate, timer);
        slot->eg_rout = rout + slot->eg_inc;
        return;
    case envelope_gen_num_sustain:
        if (slot->reg_type)
        {
            return;
        }
        /* A percussive sound (no sustain) goes on into its release. */
        /* fall through */
    case envelope_gen_num_release:
        if (rout >= 0x1ff)
        {
            slot->eg_gen = envelope_gen_num_off;
            slot->eg_rout = 0x1ff;
            OPL3_EnvelopeUpdateRate(slot);
            return;
        }
        slot->eg_inc = EnvelopeIncrement(slot->eg_rate, timer);
        slot->eg_rout = rout + slot->eg_inc;
        return;
    }
}

/* What a channel's two operators share in one sample: the frequency number (and the number
 * with the vibrato applied, for operators that take it), the block and the feedback. */
typedef struct
{
    Bit16u f_num;
    Bit16u f_num_vib;
    Bit8u block;
    Bit8u fb;
} ChannelStep;

/* OPL3_PhaseGenerate's vibrato, worked out once for the channel. */
static inline ChannelStep ChannelStepOf(const opl3_chip *chip, const opl3_channel *channel)
{
    ChannelStep step;
    Bit8s range = (channel->f_num >> 7) & 7;
    const Bit8u vibpos = chip->vibpos;
    if (!(vibpos & 3))
    {
        range = 0;
    }
    else if (vibpos & 1)
    {
        range >>= 1;
    }
    range >>= chip->vibshift;
    if (vibpos & 4)
    {
        range = -range;
    }
    step.f_num = channel->f_num;
    step.f_num_vib = channel->f_num + range;
    step.block = channel->block;
    step.fb = channel->fb;
    return step;
}

/* OPL3_SlotCalcFB, OPL3_PhaseGenerate and EnvelopeCalc: an operator's step before its output
 * is made. */
static inline void StepOperator(opl3_slot *slot, const ChannelStep *channel, Bit16u timer)
{
    Bit16u f_num;
    Bit32u basefreq;
    if (channel->fb != 0x00)
    {
        slot->fbmod = (slot->prout + slot->out) >> (0x09 - channel->fb);
    }
    else
    {
        slot->fbmod = 0;
    }
    slot->prout = slot->out;

    f_num = slot->reg_vib ? channel->f_num_vib : channel->f_num;
    basefreq = (f_num << channel->block) >> 1;
    slot->pg_phase += (basefreq * mt[slot->reg_mult]) >> 1;

    EnvelopeCalc(slot, timer);
}

/* A melodic channel's sound: the carrier alone (FM) or both operators (additive), which is
 * what the core's output pointers add up; a channel's sum fits its Bit16s. */
static inline Bit16s MelodicOut(const opl3_channel *channel)
{
    return (Bit16s)(channel->con ? channel->slots[0]->out + channel->slots[1]->out
                                 : channel->slots[1]->out);
}

/* Rhythm mode's channels 6-8 as the core wires their outputs: the bass drum's carrier twice,
 * hi-hat and snare, tom and cymbal each twice. */
static inline Bit16s DrumOut(const opl3_chip *chip, int ch)
{
    const opl3_channel *channel = &chip->channel[ch];
    if (ch == 6)
    {
        return (Bit16s)(channel->slots[1]->out + channel->slots[1]->out);
    }
    return (Bit16s)(channel->slots[0]->out + channel->slots[0]->out + channel->slots[1]->out
                    + channel->slots[1]->out);
}

static Bit32s MixUpper(const opl3_chip *chip)
{
    Bit32s mix = 0;
    int ch;
    for (ch = 6; ch < 9; ch++)
    {
        mix += (chip->rhy & 0x20) ? DrumOut(chip, ch) : MelodicOut(&chip->channel[ch]);
    }
    return mix;
}

/* OPL3_GenerateRhythm1 and 2: the drums' phases from the hi-hat's and cymbal's operators and
 * the noise. */
static Bit16u RhythmPhaseBit(const opl3_chip *chip)
{
    const Bit16u phase14 = (chip->slot[13].pg_phase >> 9) & 0x3ff;
    const Bit16u phase17 = (chip->slot[17].pg_phase >> 9) & 0x3ff;
    return ((phase14 & 0x08) | (((phase14 >> 5) ^ phase14) & 0x04)
            | (((phase17 >> 2) ^ phase17) & 0x08))
               ? 0x01
               : 0x00;
}

static void GenerateRhythm1(opl3_chip *chip)
{
    const Bit16u phasebit = RhythmPhaseBit(chip);
    /* bass drum's modulator */
    Generate(&chip->slot[12]);
    /* hi-hat */
    GenerateAt(&chip->slot[13],
               (phasebit << 9) | (0x34 << ((phasebit ^ (chip->noise & 0x01)) << 1)));
    /* tom */
    GenerateAt(&chip->slot[14], (Bit16u)(chip->slot[14].pg_phase >> 9));
}

static void GenerateRhythm2(opl3_chip *chip)
{
    const Bit16u phase14 = (chip->slot[13].pg_phase >> 9) & 0x3ff;
    const Bit16u phasebit = RhythmPhaseBit(chip);
    /* bass drum's carrier */
    Generate(&chip->slot[15]);
    /* snare */
    GenerateAt(&chip->slot[16],
               (0x100 << ((phase14 >> 8) & 0x01)) ^ ((chip->noise & 0x01) << 8));
    /* cymbal */
    GenerateAt(&chip->slot[17], 0x100 | (phasebit << 9));
}

/* One sample: OPL3_Generate without the second bank's operators and channels. The operators
 * are stepped channel by channel rather than in the core's order of slots: an operator's step
 * reads only its own state, its channel's and, for a carrier, its modulator's output of this
 * sample, made before it in both orders. The core's order is kept where it shows: the left
 * sample is mixed before channels 6-8's carriers are stepped, the right one after, and the
 * drums read the cymbal's phase before and after its step. */
static void GenerateBank(opl3_chip *chip, Bit16s *buf)
{
    const Bit16u timer = chip->timer;
    Bit32s lower = 0;
    ChannelStep steps[9];
    int ch;

    buf[1] = OPL3_ClipSample(chip->mixbuff[1]);

    for (ch = 0; ch < 6; ch++)
    {
        opl3_channel *channel = &chip->channel[ch];
        const ChannelStep step = ChannelStepOf(chip, channel);
        StepOperator(channel->slots[0], &step, timer);
        Generate(channel->slots[0]);
        StepOperator(channel->slots[1], &step, timer);
        Generate(channel->slots[1]);
        lower += MelodicOut(channel);
    }

    for (ch = 6; ch < 9; ch++)
    {
        steps[ch] = ChannelStepOf(chip, &chip->channel[ch]);
        StepOperator(chip->channel[ch].slots[0], &steps[ch], timer);
    }
    if (chip->rhy & 0x20)
    {
        GenerateRhythm1(chip);
    }
    else
    {
        Generate(&chip->slot[12]);
        Generate(&chip->slot[13]);
        Generate(&chip->slot[14]);
    }

    chip->mixbuff[0] = lower + MixUpper(chip);

    for (ch = 6; ch < 9; ch++)
    {
        StepOperator(chip->channel[ch].slots[1], &steps[ch], timer);
    }
    if (chip->rhy & 0x20)
    {
        GenerateRhythm2(chip);
    }
    else
    {
        Generate(&chip->slot[15]);
        Generate(&chip->slot[16]);
        Generate(&chip->slot[17]);
    }

    buf[0] = OPL3_ClipSample(chip->mixbuff[0]);

    chip->mixbuff[1] = lower + MixUpper(chip);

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
