/* This file carries the code of the Nuked OPL3 emulator, Copyright (C) 2013-2016 Alexey
 * Khokholov (Nuke.YKT), under the GNU Lesser General Public License 2.1 or later
 * (LICENSES/LGPL-2.1.txt): the core's source is compiled in below, and the sample step is its
 * arithmetic written out, so this file is under that licence too.
 *
 * The Nuked OPL3 core (from adplug's source, as Debian ships it) stepped as the OPL2 it stands
 * in for. An OPL2 has one register bank: the chip's second bank of 18 operators and 9 channels is
 * never written, so its operators stay keyed off at zero frequency and put out exactly 0. The
 * OPL3 core still computes all 36 operators every sample; this sample step computes the first
 * 18 and mixes the first 9 channels, with the core's arithmetic written out for an OPL2
 * (below): every sample comes out the same as from the whole OPL3 (the tests compare the two
 * sample for sample), at a fraction of the cost.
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
#include "machine/devices/nuked_opl2.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "nukedopl.c"

/* On x86-64 with GCC or Clang, the operators of channels 0-7 are also stepped eight at a time
 * by AVX2 where the processor has it (below); the plain step stays for every other case. */
#if defined(__x86_64__) && defined(__GNUC__)
#define NUKED_VECTOR_UNIT 1
#include <immintrin.h>
#endif

/* Without OPL3 mode, which only the second bank's register 105h turns on and an OPL2 cannot
 * write, the core keeps every channel two-operator (or a drum in rhythm mode), both of its
 * outputs on (cha = chb = ~0), and the waveform register at 0-3. The step below is the core's
 * arithmetic for that chip, each value in the core's own types, written out in one place: no
 * calls through the core's tables of envelope and waveform functions, what an operator's
 * registers decide worked out when they change rather than every sample, the waveforms looked
 * up in tables made from the core's, and the channels mixed from their operators directly
 * rather than through the core's output pointers. */

/* The per-operator steps are small and made 18 times a sample: in line, each with its
 * operator's place in the chip known. */
#if defined(__GNUC__)
#define STEP_INLINE static inline __attribute__((always_inline))
#else
#define STEP_INLINE static inline
#endif

enum
{
    kBankOperators = 18,
    /* From this attenuation on, every waveform's level (its log-sine plus eight times the
     * attenuation) is at least 0xc00: the exponent, at most 0xffe, is shifted right by 12 or
     * more, to 0. */
    kSilentAttenuation = 0x180
};

/* What an operator's registers (and its channel's) decide for its step: the same from one
 * register write to the next, for the phase from one vibrato position to the next, and for
 * the envelope's rate from one state of the envelope to the next. Worked out again after each
 * of those (OperatorsChanged, RateChanged). */
typedef struct
{
    /* OPL3_PhaseGenerate's step, with the vibrato of the moment where the operator takes it. */
    Bit32u phase_step;
    /* OPL3_EnvelopeCalc's attenuation on top of the envelope: total level and key scaling. */
    Bit16s attenuation;
    /* The operator's waveform: the chip's table of it (NukedOpl2.wave). */
    const Bit16u *wave;
    /* The envelope's rate as OPL3_EnvelopeCalc looks it up: the row of eg_incstep for it and
     * the shift of the timer, eg_incsh. */
    const Bit8u *eg_steps;
    Bit8s eg_shift;
    /* The channel's feedback. */
    Bit8u fb;
} OperatorSetup;

struct NukedOpl2
{
    opl3_chip chip;
    uint32_t rate;
    OperatorSetup setup[kBankOperators];
    /* The four waveforms' logs over a cycle of 1024 phases, as OPL3_EnvelopeCalcSin0-3 take
     * them from the quarter sine in logsinrom (0x1000 where the wave is silent), with bit 15
     * set over a negative half. */
    Bit16u wave[4][1024];
    /* OPL3_EnvelopeCalcExp's look-up in exprom, by the level's low byte, before the shift by
     * its high bits. */
    Bit16u exp[256];
    /* Past the last entry, which the vector unit reads 32 bits at a time: two bytes more. */
    Bit16u exp_end[2];
    /* Whether the vector unit steps the operators it can (NukedOpl2_UseVectorUnit). */
    int vector;
    /* The exponent's table as a product, for the vector unit: exp[j] is twice 1024 * 2^(k /
     * 256) rounded, k = 255 - j, and 2^(k / 256) = 2^((k >> 4) / 16) * 2^((k & 15) / 256).
     * The two factors in single precision, the first times 1024, each by j's own four bits
     * (15 - k's); where their product, rounded, does not give every entry of exp (checked when
     * the tables are made), the vector unit looks the entries up instead. */
    float exp_high[16];
    float exp_low[16];
    int exp_by_product;
};

enum
{
    kNegativeHalf = 0x8000
};

/* The tables of waveforms and of the exponent, from the core's. */
static void MakeTables(NukedOpl2 *core)
{
    Bit16u phase;
    Bit16u level;
    for (phase = 0; phase < 1024; phase++)
    {
        const Bit16u rising = logsinrom[phase & 0xff];
        const Bit16u falling = logsinrom[(phase & 0xff) ^ 0xff];
        const Bit16u half_sine = (phase & 0x100) ? falling : rising;
        /* sine */
        core->wave[0][phase] = half_sine | ((phase & 0x200) ? kNegativeHalf : 0);
        /* half sine */
        core->wave[1][phase] = (phase & 0x200) ? 0x1000 : half_sine;
        /* absolute sine */
        core->wave[2][phase] = half_sine;
        /* quarter sine */
        core->wave[3][phase] = (phase & 0x100) ? 0x1000 : rising;
    }
    for (level = 0; level < 256; level++)
    {
        core->exp[level] = (exprom[level ^ 0xff] | 0x400) << 1;
    }
    for (level = 0; level < 16; level++)
    {
        core->exp_high[level] = (float)(1024.0 * pow(2.0, (15 - level) / 16.0));
        core->exp_low[level] = (float)pow(2.0, (15 - level) / 256.0);
    }
}

/* OPL3_PhaseGenerate's frequency number with the vibrato. */
static Bit16u VibratoFnum(const opl3_chip *chip, const opl3_channel *channel)
{
    Bit16u f_num = channel->f_num;
    Bit8s range = (f_num >> 7) & 7;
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
    f_num += range;
    return f_num;
}

/* After the envelope's rate has changed. */
static void RateChanged(OperatorSetup *setup, Bit8u eg_rate)
{
    const Bit8u rate_h = eg_rate >> 2;
    setup->eg_steps = eg_incstep[eg_incdesc[rate_h]][eg_rate & 3];
    setup->eg_shift = eg_incsh[rate_h];
}

/* After the core has taken register writes, or moved the vibrato on. */
static void OperatorsChanged(NukedOpl2 *core)
{
    int ii;
    for (ii = 0; ii < kBankOperators; ii++)
    {
        const opl3_slot *slot = &core->chip.slot[ii];
        const opl3_channel *channel = slot->channel;
        OperatorSetup *setup = &core->setup[ii];
        const Bit16u f_num = slot->reg_vib ? VibratoFnum(&core->chip, channel) : channel->f_num;
        const Bit32u basefreq = (f_num << channel->block) >> 1;
        setup->phase_step = (basefreq * mt[slot->reg_mult]) >> 1;
        setup->attenuation = (slot->reg_tl << 2) + (slot->eg_ksl >> kslshift[slot->reg_ksl]);
        setup->wave = core->wave[slot->reg_wf & 3];
        setup->fb = channel->fb;
        RateChanged(setup, slot->eg_rate);
    }
}

/* envelope_sin[wf](phase, envelope) for waveforms 0-3, with the waveform's log and sign
 * looked up rather than worked out by branches on the phase (which falls anywhere from one
 * sample to the next). */
STEP_INLINE Bit16s OperatorOutput(const NukedOpl2 *core, const OperatorSetup *setup, Bit16u phase,
                                  Bit16u envelope)
{
    const Bit16u wave = setup->wave[phase & 0x3ff];
    const Bit16u neg = (Bit16u)0 - (Bit16u)(wave >> 15);
    Bit32u level;
    if (envelope >= kSilentAttenuation)
    {
        /* Attenuated to silence: 0, or the ~0 of a negative half. */
        return (Bit16s)neg;
    }
    /* OPL3_EnvelopeCalcExp */
    level = (wave & 0x1fff) + (envelope << 3);
    if (level > 0x1fff)
    {
        level = 0x1fff;
    }
    return (Bit16s)((Bit16s)(core->exp[level & 0xff] >> (level >> 8)) ^ neg);
}

/* OPL3_SlotGenerate, OPL3_SlotGenerateZM and OPL3_SlotGeneratePhase: operator ii's output at
 * this phase. */
STEP_INLINE void GenerateAt(NukedOpl2 *core, int ii, Bit16u phase)
{
    opl3_slot *slot = &core->chip.slot[ii];
    slot->out = OperatorOutput(core, &core->setup[ii], phase, slot->eg_out);
}

STEP_INLINE void Generate(NukedOpl2 *core, int ii)
{
    const opl3_slot *slot = &core->chip.slot[ii];
    GenerateAt(core, ii, (Bit16u)(slot->pg_phase >> 9) + *slot->mod);
}

/* OPL3_EnvelopeCalc's step size for the operator's rate at this moment of the chip's timer. */
STEP_INLINE Bit8u EnvelopeIncrement(const OperatorSetup *setup, Bit16u timer)
{
    const Bit8s shift = setup->eg_shift;
    if (shift > 0)
    {
        if ((timer & ((1 << shift) - 1)) != 0)
        {
            return 0;
        }
        return setup->eg_steps[(timer >> shift) & 0x07];
    }
    return setup->eg_steps[timer & 0x07] << (-shift);
}

/* OPL3_EnvelopeUpdateRate, for an envelope moving on to its next state. */
static void UpdateRate(opl3_slot *slot, OperatorSetup *setup)
{
    OPL3_EnvelopeUpdateRate(slot);
    RateChanged(setup, slot->eg_rate);
}

/* OPL3_EnvelopeCalc with the envelope_gen functions in line. An operator that is off, or held
 * at its sustain level, makes no step, so the step size is not worked out for it (the core
 * works it out for every operator and reads it only in the states that step). */
STEP_INLINE void EnvelopeCalc(opl3_slot *slot, OperatorSetup *setup, Bit16u timer)
{
    const Bit8u gen = slot->eg_gen;
    Bit16s rout = slot->eg_rout;
    slot->eg_out = rout + setup->attenuation + *slot->trem;
    if (gen == envelope_gen_num_off)
    {
        slot->eg_rout = 0x1ff;
        return;
    }
    if (gen == envelope_gen_num_sustain && slot->reg_type)
    {
        return;
    }
    if (gen == envelope_gen_num_attack)
    {
        if (rout == 0x00)
        {
            slot->eg_gen = envelope_gen_num_decay;
            UpdateRate(slot, setup);
            return;
        }
        slot->eg_inc = EnvelopeIncrement(setup, timer);
        rout += ((~rout) * slot->eg_inc) >> 3;
        if (rout < 0x00)
        {
            rout = 0x00;
        }
        slot->eg_rout = rout;
        return;
    }
    if (gen == envelope_gen_num_decay)
    {
        if (rout >= slot->reg_sl << 4)
        {
            slot->eg_gen = envelope_gen_num_sustain;
            UpdateRate(slot, setup);
            return;
        }
    }
    /* The release, which a percussive sound (no sustain) goes on into from its sustain
     * level. */
    else if (rout >= 0x1ff)
    {
        slot->eg_gen = envelope_gen_num_off;
        slot->eg_rout = 0x1ff;
        UpdateRate(slot, setup);
        return;
    }
    slot->eg_inc = EnvelopeIncrement(setup, timer);
    slot->eg_rout = rout + slot->eg_inc;
}

/* OPL3_PhaseGenerate and EnvelopeCalc: carrier ii's step before its output is made. */
STEP_INLINE void StepCarrier(NukedOpl2 *core, int ii, Bit16u timer)
{
    opl3_slot *slot = &core->chip.slot[ii];
    OperatorSetup *setup = &core->setup[ii];
    slot->pg_phase += setup->phase_step;
    EnvelopeCalc(slot, setup, timer);
}

/* OPL3_SlotCalcFB and StepCarrier: modulator ii's step. The core works out the feedback of
 * every operator, but reads it only from a channel's first, its modulator (a carrier is
 * modulated by its modulator or by nothing, as is a drum's second operator); a carrier's
 * feedback values are left at their power-on zero. */
STEP_INLINE void StepModulator(NukedOpl2 *core, int ii, Bit16u timer)
{
    opl3_slot *slot = &core->chip.slot[ii];
    const OperatorSetup *setup = &core->setup[ii];
    if (setup->fb != 0x00)
    {
        slot->fbmod = (slot->prout + slot->out) >> (0x09 - setup->fb);
    }
    else
    {
        slot->fbmod = 0;
    }
    slot->prout = slot->out;
    StepCarrier(core, ii, timer);
}

/* A melodic channel's sound: the carrier alone (FM) or both operators (additive), which is
 * what the core's output pointers add up; a channel's sum fits its Bit16s. */
STEP_INLINE Bit16s MelodicOut(const opl3_chip *chip, int ch)
{
    const Bit16s modulator = chip->slot[ch_slot[ch]].out;
    const Bit16s carrier = chip->slot[ch_slot[ch] + 3].out;
    return (Bit16s)(chip->channel[ch].con ? modulator + carrier : carrier);
}

/* Channels 6-8, which rhythm mode makes drums: the core then adds the bass drum's carrier
 * twice, and hi-hat and snare, tom and cymbal each twice. */
STEP_INLINE Bit32s MixUpper(const opl3_chip *chip)
{
    if (chip->rhy & 0x20)
    {
        return (Bit16s)(chip->slot[15].out + chip->slot[15].out)
             + (Bit16s)(chip->slot[13].out + chip->slot[13].out + chip->slot[16].out
                        + chip->slot[16].out)
             + (Bit16s)(chip->slot[14].out + chip->slot[14].out + chip->slot[17].out
                        + chip->slot[17].out);
    }
    return MelodicOut(chip, 6) + MelodicOut(chip, 7) + MelodicOut(chip, 8);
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

static void GenerateRhythm1(NukedOpl2 *core)
{
    const opl3_chip *chip = &core->chip;
    const Bit16u phasebit = RhythmPhaseBit(chip);
    /* bass drum's modulator */
    Generate(core, 12);
    /* hi-hat */
    GenerateAt(core, 13, (phasebit << 9) | (0x34 << ((phasebit ^ (chip->noise & 0x01)) << 1)));
    /* tom */
    GenerateAt(core, 14, (Bit16u)(chip->slot[14].pg_phase >> 9));
}

static void GenerateRhythm2(NukedOpl2 *core)
{
    const opl3_chip *chip = &core->chip;
    const Bit16u phase14 = (chip->slot[13].pg_phase >> 9) & 0x3ff;
    const Bit16u phasebit = RhythmPhaseBit(chip);
    /* bass drum's carrier */
    Generate(core, 15);
    /* snare */
    GenerateAt(core, 16, (0x100 << ((phase14 >> 8) & 0x01)) ^ ((chip->noise & 0x01) << 8));
    /* cymbal */
    GenerateAt(core, 17, 0x100 | (phasebit << 9));
}

/* A sample's left and right halves in one store: the next sample's copy of them into
 * oldsamples reads them in one piece, and a load that spans two smaller stores waits for both
 * to reach the cache. */
STEP_INLINE void StoreFrame(Bit16s *buf, Bit16s left, Bit16s right)
{
    const Bit16s frame[2] = {left, right};
    memcpy(buf, frame, sizeof frame);
}

/* One sample: OPL3_Generate without the second bank's operators and channels. The operators
 * are not stepped in the core's order of slots: an operator's step reads only its own state,
 * its channel's and, for a carrier, its modulator's output of this sample, made before it in
 * both orders. The core's order is kept where it shows: the left sample is mixed before
 * channels 6-8's carriers are stepped, the right one after, and the drums read the cymbal's
 * phase before and after its step. Operators 0-2, 6-8 and 12-14 are channels 0-8's
 * modulators, each one's carrier three operators on. */
static void StepBank(NukedOpl2 *core, Bit16s *buf)
{
    opl3_chip *chip = &core->chip;
    const Bit16u timer = chip->timer;
    Bit32s lower;

    buf[1] = OPL3_ClipSample(chip->mixbuff[1]);

    /* The modulators, then the carriers that they modulate: each operator's chain of look-ups
     * is independent of the others in its group. */
    StepModulator(core, 0, timer);
    StepModulator(core, 1, timer);
    StepModulator(core, 2, timer);
    StepModulator(core, 6, timer);
    StepModulator(core, 7, timer);
    StepModulator(core, 8, timer);
    StepModulator(core, 12, timer);
    StepModulator(core, 13, timer);
    StepModulator(core, 14, timer);
    Generate(core, 0);
    Generate(core, 1);
    Generate(core, 2);
    Generate(core, 6);
    Generate(core, 7);
    Generate(core, 8);
    if (chip->rhy & 0x20)
    {
        GenerateRhythm1(core);
    }
    else
    {
        Generate(core, 12);
        Generate(core, 13);
        Generate(core, 14);
    }
    StepCarrier(core, 3, timer);
    StepCarrier(core, 4, timer);
    StepCarrier(core, 5, timer);
    StepCarrier(core, 9, timer);
    StepCarrier(core, 10, timer);
    StepCarrier(core, 11, timer);
    Generate(core, 3);
    Generate(core, 4);
    Generate(core, 5);
    Generate(core, 9);
    Generate(core, 10);
    Generate(core, 11);
    lower = MelodicOut(chip, 0) + MelodicOut(chip, 1) + MelodicOut(chip, 2)
          + MelodicOut(chip, 3) + MelodicOut(chip, 4) + MelodicOut(chip, 5);

    chip->mixbuff[0] = lower + MixUpper(chip);

    StepCarrier(core, 15, timer);
    StepCarrier(core, 16, timer);
    StepCarrier(core, 17, timer);
    if (chip->rhy & 0x20)
    {
        GenerateRhythm2(core);
    }
    else
    {
        Generate(core, 15);
        Generate(core, 16);
        Generate(core, 17);
    }

    buf[0] = OPL3_ClipSample(chip->mixbuff[0]);

    chip->mixbuff[1] = lower + MixUpper(chip);
}

/* What every sample's end does whether or not it touches an operator: the noise generator
 * steps, and the tremolo moves on with the timer. */
STEP_INLINE void EndSampleClocks(opl3_chip *chip)
{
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
}

/* The rest of OPL3_Generate, after the operators: the noise, tremolo and vibrato, the timer,
 * and the buffered register writes that fall due. */
static void EndSample(NukedOpl2 *core)
{
    opl3_chip *chip = &core->chip;
    const Bit8u vibpos = chip->vibpos;
    int changed = 0;

    EndSampleClocks(chip);

    if ((chip->timer & 0x3ff) == 0x3ff)
    {
        chip->vibpos = (chip->vibpos + 1) & 7;
        changed = chip->vibpos != vibpos;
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
        changed = 1;
    }
    chip->writebuf_samplecnt++;

    if (changed)
    {
        OperatorsChanged(core);
    }
}

/* Whether EndSample will touch an operator: a buffered write falls due, or the vibrato moves
 * on (each changes what OperatorsChanged works out). */
static int EndTouchesOperators(const opl3_chip *chip)
{
    const opl3_writebuf *next = &chip->writebuf[chip->writebuf_cur];
    return (chip->timer & 0x3ff) == 0x3ff
        || ((next->reg & 0x200) && next->time <= chip->writebuf_samplecnt);
}

/* EndSample where it touches no operator (EndTouchesOperators is false). */
STEP_INLINE void EndQuietSample(opl3_chip *chip)
{
    EndSampleClocks(chip);
    chip->timer++;
    chip->writebuf_samplecnt++;
}

static void GenerateBank(NukedOpl2 *core, Bit16s *buf)
{
    StepBank(core, buf);
    EndSample(core);
}

/* The frame after the chip's samples it falls between (OPL3_GenerateResampled's output). */
STEP_INLINE void Frame(opl3_chip *chip, int16_t *frames)
{
    if (chip->samplecnt == 0)
    {
        /* A frame that falls on one of the chip's own samples (at the chip's own rate, every
         * frame does): that sample, which the core's division gives exactly. */
        frames[0] = chip->oldsamples[0];
        frames[1] = chip->oldsamples[1];
    }
    else
    {
        frames[0] = (Bit16s)((chip->oldsamples[0] * (chip->rateratio - chip->samplecnt)
                              + chip->samples[0] * chip->samplecnt) / chip->rateratio);
        frames[1] = (Bit16s)((chip->oldsamples[1] * (chip->rateratio - chip->samplecnt)
                              + chip->samples[1] * chip->samplecnt) / chip->rateratio);
    }
    chip->samplecnt += 1 << RSM_FRAC;
}

#ifdef NUKED_VECTOR_UNIT
/* The bank stepped on the vector unit: channels 0-7 in the eight 32-bit lanes of AVX2
 * registers, their modulators (operators 0-2, 6-8, 12, 13) in one group and their carriers
 * (3-5, 9-11, 15, 16) in another; channel 8's two operators (14, 17) are stepped as above. A
 * lane makes what StepModulator, StepCarrier and Generate make of its operator, in 32 bits
 * where the core has 16 (no value comes near either limit: an operator's output is within
 * +-4095, its envelope within 0-0x3ff).
 *
 * The lanes hold the operators' state only within one NukedOpl2_Generate: they are taken from
 * the core's slots (LoadLanes) and given back (StoreLanes) before anything else reads or
 * changes a slot: a buffered write falling due, the vibrato moving on, an envelope moving on to
 * its next state (which the plain step makes, for that sample), and rhythm mode, which the
 * plain step plays. */
#define VECTOR_FN static __attribute__((target("avx2")))
#define VECTOR_INLINE static inline __attribute__((target("avx2"), always_inline))

typedef struct
{
    Bit32s phase[8];
    Bit32s step[8];
    Bit32s rout[8];
    Bit32s eg_out[8];
    Bit32s attenuation[8];
    Bit32s am[8];     /* ~0 where the tremolo is added to the envelope */
    Bit32s wave[8];   /* the waveform's place in NukedOpl2.wave */
    Bit32s out[8];
    /* The modulators' feedback: the previous output, this sample's modulation, the shift
     * (9 - fb) and ~0 where the channel has feedback. */
    Bit32s prout[8];
    Bit32s fbmod[8];
    Bit32s fb_shift[8];
    Bit32s fb_on[8];
    /* The carriers: ~0 where the modulator's output modulates the carrier, and where the
     * channel adds the modulator's output to its sound (con). */
    Bit32s modulated[8];
    Bit32s additive[8];
    /* The envelope's increment at this moment of the timer: the eight steps of its rate as
     * nibbles, already shifted left where the rate's shift is negative; the timer's shift for
     * the step's index; and the timer's low bits that must be 0 for a step to be made. */
    Bit32s eg_steps[8];
    Bit32s eg_shift[8];
    Bit32s eg_wait[8];
    /* The envelope's state: ~0 in attack; ~0 where the envelope moves by its increment
     * (decay, release, sustain without holding); ~0 when off. */
    Bit32s attack[8];
    Bit32s moving[8];
    Bit32s off[8];
    /* The envelope moves on to its next state at this sample when (in attack) -rout or
     * (otherwise) rout is above this. */
    Bit32s next_above[8];
    /* In the first group: every operator of both groups is off and at rest (rout 0x1ff); an
     * envelope of either group moves on to its next state at the next sample (as
     * EnvelopeMovesOn, worked out as the envelopes step). */
    int at_rest;
    int moves_on;
} Lanes;

static const Bit8u kLaneModulator[8] = {0, 1, 2, 6, 7, 8, 12, 13};

static int VectorUnitPresent(void)
{
    static int present = -1;
    if (present < 0)
    {
        __builtin_cpu_init();
        present = __builtin_cpu_supports("avx2") ? 1 : 0;
    }
    return present;
}

/* Fills lane `lane` of `lanes` from operator `ii`. False when the operator is wired in a way
 * the lanes do not model (a modulator not fed back from itself, a carrier modulated by an
 * operator other than its channel's first), which the plain step then plays. */
static int LoadLane(const NukedOpl2 *core, Lanes *lanes, int lane, int ii, int carrier)
{
    const opl3_chip *chip = &core->chip;
    const opl3_slot *slot = &chip->slot[ii];
    const OperatorSetup *setup = &core->setup[ii];
    const Bit8u gen = slot->eg_gen;
    Bit32u steps = 0;
    int i;
    lanes->phase[lane] = (Bit32s)slot->pg_phase;
    lanes->step[lane] = (Bit32s)setup->phase_step;
    lanes->rout[lane] = slot->eg_rout;
    lanes->eg_out[lane] = slot->eg_out;
    lanes->attenuation[lane] = setup->attenuation;
    lanes->am[lane] = slot->trem == &chip->tremolo ? -1 : 0;
    lanes->wave[lane] = (Bit32s)(setup->wave - core->wave[0]);
    lanes->out[lane] = slot->out;
    lanes->prout[lane] = slot->prout;
    lanes->fbmod[lane] = slot->fbmod;
    lanes->fb_shift[lane] = setup->fb != 0x00 ? 0x09 - setup->fb : 0;
    lanes->fb_on[lane] = setup->fb != 0x00 ? -1 : 0;
    if (carrier)
    {
        const opl3_slot *modulator = &chip->slot[ii - 3];
        if (slot->mod != &modulator->out && slot->mod != &chip->zeromod)
        {
            return 0;
        }
        lanes->modulated[lane] = slot->mod == &modulator->out ? -1 : 0;
        lanes->additive[lane] = slot->channel->con ? -1 : 0;
    }
    else if (slot->mod != &slot->fbmod)
    {
        return 0;
    }
    for (i = 0; i < 8; i++)
    {
        const Bit32u inc = setup->eg_shift > 0 ? setup->eg_steps[i]
                                               : (Bit32u)setup->eg_steps[i] << (-setup->eg_shift);
        steps |= inc << (4 * i);
    }
    lanes->eg_steps[lane] = (Bit32s)steps;
    lanes->eg_shift[lane] = setup->eg_shift > 0 ? setup->eg_shift : 0;
    lanes->eg_wait[lane] = setup->eg_shift > 0 ? (1 << setup->eg_shift) - 1 : 0;
    lanes->attack[lane] = gen == envelope_gen_num_attack ? -1 : 0;
    lanes->moving[lane] = gen == envelope_gen_num_decay || gen == envelope_gen_num_release
                                  || (gen == envelope_gen_num_sustain && !slot->reg_type)
                              ? -1
                              : 0;
    lanes->off[lane] = gen == envelope_gen_num_off ? -1 : 0;
    if (gen == envelope_gen_num_attack)
    {
        lanes->next_above[lane] = -1; /* -rout > -1: rout is 0 */
    }
    else if (gen == envelope_gen_num_decay)
    {
        lanes->next_above[lane] = (slot->reg_sl << 4) - 1;
    }
    else if (lanes->moving[lane])
    {
        lanes->next_above[lane] = 0x1ff - 1;
    }
    else
    {
        lanes->next_above[lane] = 0x7fffffff;
    }
    return 1;
}

/* Both groups from the slots; false when the plain step is to play this sample. */
static int LoadLanes(const NukedOpl2 *core, Lanes *lanes)
{
    int lane, group;
    if (core->chip.rhy & 0x20)
    {
        return 0;
    }
    lanes[0].at_rest = 1;
    for (lane = 0; lane < 8; lane++)
    {
        const int ii = kLaneModulator[lane];
        if (!LoadLane(core, &lanes[0], lane, ii, 0) || !LoadLane(core, &lanes[1], lane, ii + 3, 1))
        {
            return 0;
        }
        for (group = 0; group < 2; group++)
        {
            if (!lanes[group].off[lane] || lanes[group].rout[lane] != 0x1ff)
            {
                lanes[0].at_rest = 0;
            }
        }
    }
    return 1;
}

static void StoreLanes(NukedOpl2 *core, const Lanes *lanes)
{
    int group, lane;
    for (group = 0; group < 2; group++)
    {
        for (lane = 0; lane < 8; lane++)
        {
            opl3_slot *slot = &core->chip.slot[kLaneModulator[lane] + 3 * group];
            slot->pg_phase = (Bit32u)lanes[group].phase[lane];
            slot->eg_rout = (Bit16s)lanes[group].rout[lane];
            slot->eg_out = (Bit16s)lanes[group].eg_out[lane];
            slot->out = (Bit16s)lanes[group].out[lane];
            if (group == 0)
            {
                slot->prout = (Bit16s)lanes[group].prout[lane];
                slot->fbmod = (Bit16s)lanes[group].fbmod[lane];
            }
        }
    }
}

#define LANES(field) _mm256_loadu_si256((const __m256i *)group->field)
#define SET_LANES(field, value) _mm256_storeu_si256((__m256i *)group->field, (value))

/* Whether an envelope of either group moves on to its next state at this sample. */
VECTOR_INLINE int EnvelopeMovesOn(const Lanes *lanes)
{
    __m256i any = _mm256_setzero_si256();
    int g;
    for (g = 0; g < 2; g++)
    {
        const Lanes *group = &lanes[g];
        const __m256i attack = LANES(attack);
        /* -rout in attack, rout otherwise */
        const __m256i rout = _mm256_sub_epi32(_mm256_xor_si256(LANES(rout), attack), attack);
        any = _mm256_or_si256(any, _mm256_cmpgt_epi32(rout, LANES(next_above)));
    }
    return !_mm256_testz_si256(any, any);
}

/* EnvelopeCalc, for an envelope that stays in its state: the attenuation of this sample, and
 * the envelope's next value; `*moves_on` has ~0 in the lanes whose envelope moves on to its next
 * state at the next sample. */
VECTOR_INLINE __m256i EnvelopeLanes(Lanes *group, __m256i timer, __m256i tremolo,
                                    __m256i *moves_on)
{
    const __m256i rout = LANES(rout);
    const __m256i eg_out = _mm256_add_epi32(_mm256_add_epi32(rout, LANES(attenuation)),
                                            _mm256_and_si256(tremolo, LANES(am)));
    /* EnvelopeIncrement */
    const __m256i due =
        _mm256_cmpeq_epi32(_mm256_and_si256(timer, LANES(eg_wait)), _mm256_setzero_si256());
    const __m256i index = _mm256_slli_epi32(
        _mm256_and_si256(_mm256_srlv_epi32(timer, LANES(eg_shift)), _mm256_set1_epi32(7)), 2);
    const __m256i inc = _mm256_and_si256(
        _mm256_and_si256(_mm256_srlv_epi32(LANES(eg_steps), index), _mm256_set1_epi32(15)), due);
    /* attack: rout += (~rout * inc) >> 3, at least 0; otherwise rout += inc where it moves */
    const __m256i attack = LANES(attack);
    const __m256i rise = _mm256_srai_epi32(
        _mm256_mullo_epi32(_mm256_xor_si256(rout, _mm256_set1_epi32(-1)), inc), 3);
    const __m256i delta =
        _mm256_blendv_epi8(_mm256_and_si256(inc, LANES(moving)), rise, attack);
    __m256i next = _mm256_max_epi32(_mm256_add_epi32(rout, delta), _mm256_setzero_si256());
    next = _mm256_blendv_epi8(next, _mm256_set1_epi32(0x1ff), LANES(off));
    /* as EnvelopeMovesOn: -rout in attack, rout otherwise, above next_above */
    *moves_on = _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_xor_si256(next, attack), attack),
                                   LANES(next_above));
    SET_LANES(rout, next);
    SET_LANES(eg_out, eg_out);
    return eg_out;
}

/* One of 16 factors for each lane: by the three low bits of `index`, and the top bit of
 * `high` (the index's fourth bit moved there). */
VECTOR_INLINE __m256 ExpFactor(const float *factors, __m256i index, __m256i high)
{
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(factors), index),
                            _mm256_permutevar8x32_ps(_mm256_loadu_ps(factors + 8), index),
                            _mm256_castsi256_ps(high));
}

/* exp[level & 0xff] for each lane's `level`, as the product of its two factors, each picked
 * from registers by the level's bits: a few steps where gathering eight entries from the table
 * takes several times as long, and a modulator's output waits for it before the next sample's
 * feedback can be made. */
VECTOR_INLINE __m256i ExpByProduct(const NukedOpl2 *core, __m256i level)
{
    const __m256 product = _mm256_mul_ps(
        ExpFactor(core->exp_high, _mm256_srli_epi32(level, 4), _mm256_slli_epi32(level, 24)),
        ExpFactor(core->exp_low, level, _mm256_slli_epi32(level, 28)));
    return _mm256_slli_epi32(_mm256_cvtps_epi32(product), 1);
}

/* Whether ExpByProduct gives exp[level & 0xff] for every level an operator can have. */
VECTOR_FN int ExpByProductExact(const NukedOpl2 *core)
{
    int level;
    for (level = 0; level <= 0x1fff; level += 8)
    {
        Bit32s got[8];
        int i;
        _mm256_storeu_si256((__m256i *)got,
                            ExpByProduct(core, _mm256_add_epi32(_mm256_set1_epi32(level),
                                                                _mm256_setr_epi32(0, 1, 2, 3, 4,
                                                                                  5, 6, 7))));
        for (i = 0; i < 8; i++)
        {
            if (got[i] != core->exp[(level + i) & 0xff])
            {
                return 0;
            }
        }
    }
    return 1;
}

/* OperatorOutput at the lanes' phases (pg_phase >> 9 plus their modulation). */
VECTOR_INLINE __m256i OutputLanes(const NukedOpl2 *core, const Lanes *group, __m256i phase,
                                  __m256i mod, __m256i eg_out)
{
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i at = _mm256_add_epi32(
        _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(phase, 9), mod),
                         _mm256_set1_epi32(0x3ff)),
        LANES(wave));
    const __m256i wave =
        _mm256_and_si256(_mm256_i32gather_epi32((const int *)core->wave[0], at, 2), low16);
    const __m256i neg = _mm256_srai_epi32(_mm256_slli_epi32(wave, 16), 31);
    const __m256i level = _mm256_min_epi32(
        _mm256_add_epi32(_mm256_and_si256(wave, _mm256_set1_epi32(0x1fff)),
                         _mm256_slli_epi32(eg_out, 3)),
        _mm256_set1_epi32(0x1fff));
    const __m256i exp =
        core->exp_by_product
            ? ExpByProduct(core, level)
            : _mm256_and_si256(
                  _mm256_i32gather_epi32((const int *)core->exp,
                                         _mm256_and_si256(level, _mm256_set1_epi32(0xff)), 2),
                  low16);
    const __m256i out =
        _mm256_xor_si256(_mm256_srlv_epi32(exp, _mm256_srli_epi32(level, 8)), neg);
    const __m256i silent = _mm256_cmpgt_epi32(eg_out, _mm256_set1_epi32(kSilentAttenuation - 1));
    return _mm256_blendv_epi8(out, neg, silent);
}

/* EnvelopeLanes and OutputLanes for operators off and at rest: their envelopes stay at 0x1ff,
 * which attenuates them to silence (their attenuation is the envelope's and more), and their
 * outputs are the ~0 of a negative half, which only the sine has (bit 9 of its phase). No
 * look-ups. */
VECTOR_INLINE __m256i RestingEnvelopeLanes(Lanes *group, __m256i tremolo)
{
    const __m256i eg_out = _mm256_add_epi32(_mm256_add_epi32(LANES(rout), LANES(attenuation)),
                                            _mm256_and_si256(tremolo, LANES(am)));
    SET_LANES(eg_out, eg_out);
    return eg_out;
}

VECTOR_INLINE __m256i RestingOutputLanes(const Lanes *group, __m256i phase, __m256i mod)
{
    const __m256i at = _mm256_add_epi32(_mm256_srli_epi32(phase, 9), mod);
    const __m256i sine = _mm256_cmpeq_epi32(LANES(wave), _mm256_setzero_si256());
    return _mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(at, 22), 31), sine);
}

VECTOR_INLINE Bit32s SumLanes(__m256i v)
{
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    return _mm_cvtsi128_si32(sum);
}

/* StepBank with channels 0-7 in the lanes. */
VECTOR_FN void StepBankLanes(NukedOpl2 *core, Lanes *lanes, Bit16s *buf)
{
    const int at_rest = lanes[0].at_rest;
    opl3_chip *chip = &core->chip;
    const Bit16u timer16 = chip->timer;
    const __m256i timer = _mm256_set1_epi32(timer16);
    const __m256i tremolo = _mm256_set1_epi32(chip->tremolo);
    const opl3_slot *last_carrier = &chip->slot[17];
    const Bit16s last_carrier_before = last_carrier->out;
    Lanes *group;
    __m256i modulators, carriers, carriers_before, additive, left;
    __m256i mod_moves = _mm256_setzero_si256(), car_moves = _mm256_setzero_si256();
    Bit32s left_sum, right_sum;

    const Bit16s right = OPL3_ClipSample(chip->mixbuff[1]);

    /* The modulators: feedback from their last two outputs, then this sample's. */
    group = &lanes[0];
    {
        const __m256i out = LANES(out);
        const __m256i fbmod = _mm256_and_si256(
            _mm256_srav_epi32(_mm256_add_epi32(LANES(prout), out), LANES(fb_shift)),
            LANES(fb_on));
        const __m256i phase = _mm256_add_epi32(LANES(phase), LANES(step));
        SET_LANES(prout, out);
        SET_LANES(fbmod, fbmod);
        SET_LANES(phase, phase);
        if (at_rest)
        {
            RestingEnvelopeLanes(group, tremolo);
            modulators = RestingOutputLanes(group, phase, fbmod);
        }
        else
        {
            modulators =
                OutputLanes(core, group, phase, fbmod,
                            EnvelopeLanes(group, timer, tremolo, &mod_moves));
        }
        SET_LANES(out, modulators);
    }
    StepModulator(core, 14, timer16);
    Generate(core, 14);

    /* The carriers, modulated by this sample's modulators. */
    group = &lanes[1];
    {
        const __m256i phase = _mm256_add_epi32(LANES(phase), LANES(step));
        carriers_before = LANES(out);
        SET_LANES(phase, phase);
        const __m256i mod = _mm256_and_si256(modulators, LANES(modulated));
        if (at_rest)
        {
            RestingEnvelopeLanes(group, tremolo);
            carriers = RestingOutputLanes(group, phase, mod);
        }
        else
        {
            carriers = OutputLanes(core, group, phase, mod,
                                   EnvelopeLanes(group, timer, tremolo, &car_moves));
        }
        SET_LANES(out, carriers);
        additive = _mm256_and_si256(modulators, LANES(additive));
    }
    StepCarrier(core, 17, timer16);
    Generate(core, 17);

    /* The left sample is mixed before channels 6-8's carriers are stepped (lanes 6 and 7, and
     * operator 17), the right one after. */
    left = _mm256_add_epi32(_mm256_blend_epi32(carriers, carriers_before, 0xc0), additive);
    left_sum = SumLanes(left)
             + (Bit16s)(chip->channel[8].con ? chip->slot[14].out + last_carrier_before
                                             : last_carrier_before);
    right_sum = SumLanes(_mm256_add_epi32(carriers, additive)) + MelodicOut(chip, 8);

    chip->mixbuff[0] = left_sum;
    chip->mixbuff[1] = right_sum;
    StoreFrame(buf, OPL3_ClipSample(left_sum), right);
    {
        const __m256i moves_on = _mm256_or_si256(mod_moves, car_moves);
        lanes[0].moves_on = !_mm256_testz_si256(moves_on, moves_on);
    }
}

#undef LANES
#undef SET_LANES

/* One of the chip's own samples, in the lanes where they are loaded (`*loaded`), else by the
 * plain step; the lanes are stored and loaded around what reads or changes the slots. */
VECTOR_INLINE void GenerateBankLanes(NukedOpl2 *core, Lanes *lanes, int *loaded, Bit16s *buf)
{
    if (!*loaded)
    {
        *loaded = LoadLanes(core, lanes);
        if (*loaded)
        {
            lanes[0].moves_on = !lanes[0].at_rest && EnvelopeMovesOn(lanes);
        }
    }
    if (*loaded && lanes[0].moves_on)
    {
        StoreLanes(core, lanes);
        *loaded = 0;
    }
    if (*loaded)
    {
        StepBankLanes(core, lanes, buf);
        if (!EndTouchesOperators(&core->chip))
        {
            EndQuietSample(&core->chip);
            return;
        }
        StoreLanes(core, lanes);
        *loaded = 0;
    }
    else
    {
        StepBank(core, buf);
    }
    EndSample(core);
}

/* NukedOpl2_Generate's loop over the frames, with the lanes. */
VECTOR_FN void GenerateWithLanes(NukedOpl2 *core, int16_t *frames, uint32_t count)
{
    opl3_chip *chip = &core->chip;
    Lanes lanes[2];
    int loaded = 0;
    uint32_t i;
    for (i = 0; i < count; i++)
    {
        while (chip->samplecnt >= chip->rateratio)
        {
            chip->oldsamples[0] = chip->samples[0];
            chip->oldsamples[1] = chip->samples[1];
            GenerateBankLanes(core, lanes, &loaded, chip->samples);
            chip->samplecnt -= chip->rateratio;
        }
        Frame(chip, frames);
        frames += 2;
    }
    if (loaded)
    {
        StoreLanes(core, lanes);
    }
}
#endif

NukedOpl2 *NukedOpl2_New(uint32_t rate)
{
    NukedOpl2 *core = (NukedOpl2 *)malloc(sizeof(NukedOpl2));
    if (core != NULL)
    {
        core->rate = rate;
        core->exp_end[0] = core->exp_end[1] = 0;
        core->vector = 1;
        MakeTables(core);
        core->exp_by_product = 0;
#ifdef NUKED_VECTOR_UNIT
        if (VectorUnitPresent())
        {
            core->exp_by_product = ExpByProductExact(core);
        }
#endif
        NukedOpl2_Reset(core);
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
    OperatorsChanged(core);
}

void NukedOpl2_Write(NukedOpl2 *core, uint8_t reg, uint8_t value)
{
    /* With its buffer full, the core makes the oldest pending write at once. */
    OPL3_WriteRegBuffered(&core->chip, reg, value);
    OperatorsChanged(core);
}

void NukedOpl2_UseVectorUnit(NukedOpl2 *core, int use)
{
    core->vector = use;
}

/* OPL3_GenerateStream and OPL3_GenerateResampled, stepping GenerateBank. */
void NukedOpl2_Generate(NukedOpl2 *core, int16_t *frames, uint32_t count)
{
    opl3_chip *chip = &core->chip;
    uint32_t i;
#ifdef NUKED_VECTOR_UNIT
    if (core->vector && VectorUnitPresent())
    {
        GenerateWithLanes(core, frames, count);
        return;
    }
#endif
    for (i = 0; i < count; i++)
    {
        while (chip->samplecnt >= chip->rateratio)
        {
            chip->oldsamples[0] = chip->samples[0];
            chip->oldsamples[1] = chip->samples[1];
            GenerateBank(core, chip->samples);
            chip->samplecnt -= chip->rateratio;
        }
        Frame(chip, frames);
        frames += 2;
    }
}
