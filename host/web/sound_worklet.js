// The page's sound output: plays the chip's stereo 16-bit frames, which the page posts once a
// turn of the machine, at the audio context's rate (stepping through them with linear
// interpolation when the context does not run at the chip's own rate). It starts playing once
// a little is queued, goes silent when the queue runs dry and drops the oldest frames when the
// queue grows past a limit, so the sound stays close to the picture. It reports what it got.
'use strict';

const kChipRate = 49716;
const kStartFrames = 2048;   // about 40 ms queued before playing
const kLimitFrames = 12288;  // about 250 ms: older frames are dropped

class VgashowSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];       // Int16Array chunks of interleaved stereo frames
    this.position = 0;      // fractional frame position in blocks[0]
    this.queued = 0;        // frames in blocks, including those of blocks[0] already played
    this.playing = false;
    this.step = kChipRate / sampleRate;
    this.stats = { received: 0, nonSilent: 0, peak: 0, played: 0, dropped: 0, underruns: 0 };
    this.lastReport = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(samples) {
    const frames = samples.length >> 1;
    if (frames === 0) return;
    this.stats.received += frames;
    for (let i = 0; i < samples.length; ++i) {
      const magnitude = Math.abs(samples[i]);
      if (magnitude !== 0) ++this.stats.nonSilent;
      if (magnitude > this.stats.peak) this.stats.peak = magnitude;
    }
    this.blocks.push(samples);
    this.queued += frames;
    while (this.queued > kLimitFrames && this.blocks.length > 1) {
      const dropped = this.blocks.shift().length >> 1;
      this.queued -= dropped;
      this.stats.dropped += dropped;
      this.position = 0;
    }
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const left = output[0];
    const right = output.length > 1 ? output[1] : output[0];
    if (!this.playing && this.queued - this.position >= kStartFrames) this.playing = true;
    for (let n = 0; n < left.length; ++n) {
      if (!this.playing || this.queued - this.position < 2) {
        if (this.playing) ++this.stats.underruns;
        this.playing = false;
        left[n] = right[n] = 0;
        continue;
      }
      const whole = Math.floor(this.position);
      const fraction = this.position - whole;
      // The position always lies in the first block (finished blocks are shifted off below),
      // and two frames are queued from it: the next frame is in that block or starts the next.
      const first = this.blocks[0];
      const i = 2 * whole;
      const next = i + 2 < first.length ? first : this.blocks[1];
      const j = next === first ? i + 2 : 0;
      left[n] = (first[i] + (next[j] - first[i]) * fraction) / 32768;
      right[n] = (first[i + 1] + (next[j + 1] - first[i + 1]) * fraction) / 32768;
      this.position += this.step;
      while (this.blocks.length > 0 && this.position >= (this.blocks[0].length >> 1)) {
        const frames = this.blocks.shift().length >> 1;
        this.position -= frames;
        this.queued -= frames;
      }
      ++this.stats.played;
    }
    if (currentTime - this.lastReport >= 0.25) {
      this.lastReport = currentTime;
      this.port.postMessage(this.stats);
    }
    return true;
  }
}

registerProcessor('vgashow-sound', VgashowSound);
