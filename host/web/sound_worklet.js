// The page's sound output: plays the chip's stereo 16-bit frames, which the page posts as the
// machine makes them, at the audio context's rate (stepping through them with linear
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
    this.previous = [0, 0];
    this.stats = { received: 0, nonSilent: 0, peak: 0, played: 0, dropped: 0, underruns: 0 };
    this.lastReport = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(samples) {
    const frames = samples.length >> 1;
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

  // The frame at whole position `index` from the queue's start (or the last one played).
  frameAt(index) {
    let i = index;
    for (const block of this.blocks) {
      const frames = block.length >> 1;
      if (i < frames) return [block[2 * i], block[2 * i + 1]];
      i -= frames;
    }
    return this.previous;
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
      const a = this.frameAt(whole);
      const b = this.frameAt(whole + 1);
      left[n] = (a[0] + (b[0] - a[0]) * fraction) / 32768;
      right[n] = (a[1] + (b[1] - a[1]) * fraction) / 32768;
      this.previous = a;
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
