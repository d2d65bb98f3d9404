// The page around the machine: starts the run with the show that the page carries, gives the
// machine its time once per displayed frame (as much virtual time as wall time passed, 70
// frames a second), draws the frames it presents, plays its sound and forwards Enter, clicks
// and taps to its keyboard. `window.vgashow` shows the virtual clock and lets a
// test pause the machine at a virtual moment.
(() => {
  'use strict';

  const kEnterPressed = 0x1c;
  const kEnterReleased = 0x9c;
  const kExtendedPrefix = 0xe0;
  const kFrameBytes = 720 * 400 * 4;
  const kSliceMs = 12;  // one turn of an unthrottled run
  const kChipRate = 49716;
  const kSoundBlockFrames = 2048;  // what the browser asks for at a time: 41 ms
  const kSoundStartFrames = 3072;  // a block and a half queued before playing
  const kSoundLimitFrames = 12288;  // about 250 ms: older frames are dropped

  const canvas = document.getElementById('screen');
  // The picture is drawn into the canvas's OffscreenCanvas, whose frames go to the browser's
  // compositor as they are drawn, without a rendering pass of the page and of its layers for
  // each. A page that records the canvas (data-recorded) keeps it on the page where the
  // browser cannot capture an OffscreenCanvas (Firefox).
  const surface = offscreenSurface(canvas) || canvas;
  const context = surface.getContext('2d', { alpha: false });
  const image = context.createImageData(720, 400);
  const soundButton = document.getElementById('sound');
  const fullscreenButton = document.getElementById('fullscreen');
  const message = document.getElementById('message');

  let module = null;
  let framesPerSecond = 70;
  let wake = null;             // resolves the machine's wait with the frame to run up to
  let frame = 0;               // the frame the machine waits at
  let pauseFrame = null;       // run no further than this frame's end
  let pauseAfterEnter = null;  // seconds after the next Enter taken to pause at
  let unthrottled = false;
  let recorder = null;         // a recording's recordFrame
  let clock = null;            // { wall, frame }: when wall-clock pacing last started
  let tickTimer = 0;           // the timer of the next paced turn
  let nextTick = 0;            // when it is due (performance.now())
  let tickMs = 1000 / 60;      // one displayed frame, or one machine frame if that is longer
  let sliceFrames = 1;
  const scanCodes = [];
  const sound = { context: null, node: null, queue: null };

  const state = {
    shownFrame: -1, ended: false, exitCode: null, error: null, keysDelivered: [],
    runs: 0,  // how many shows were started
    // FNV-1a over every 16-bit sample the chip made, from stereo frame `first` (counted from
    // power-on) on, and how many frames that is.
    get soundDigest() {
      const first = module ? module._vgashow_sound_digest_first() : -1;
      return first < 0 ? { first: null, frames: 0, hash: 0x811c9dc5 }
        : { first, frames: module._vgashow_sound_digest_frames(),
            hash: module._vgashow_sound_digest_hash() };
    },
    get frame() { return frame; },
    get seconds() { return frame / framesPerSecond; },
    get framesPerSecond() { return framesPerSecond; },
    get sound() {
      return { state: sound.context ? sound.context.state : 'none',
               sampleRate: sound.context ? sound.context.sampleRate : 0,
               ...(sound.queue ? sound.queue.stats : {}) };
    },
    get paused() { return pauseFrame !== null && frame > pauseFrame; },
    // Stops the machine once the frame holding virtual moment `seconds` is on the canvas.
    pauseAt(seconds) {
      pauseFrame = module._vgashow_frame_at(seconds);
      schedule();  // a later moment than the one paused at runs on to it
      return pauseFrame;
    },
    // Pauses as pauseAt does, `seconds` after the moment the machine takes the next Enter.
    pauseAfterEnter(seconds) { pauseAfterEnter = seconds; },
    resume() { pauseFrame = null; clock = null; schedule(); },
    setUnthrottled(on) { unthrottled = on; clock = null; schedule(); },
    // The canvas's 720 x 400 pixels as RGBA bytes, as they are shown.
    canvasPixels() { return context.getImageData(0, 0, 720, 400).data; },
  };
  window.vgashow = state;

  function showError(text) {
    state.error = text;
    message.textContent = text;
  }

  // --- Time. ---

  // The machine runs one turn per displayed frame, from a timer rather than an animation frame
  // callback: the picture goes to the compositor on its own (see `surface`), and an animation
  // frame callback would have the page rendered for every frame besides. A hidden page runs
  // nothing, as a page waiting for animation frames does.
  function schedule() {
    if (!wake) return;
    if (unthrottled) {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => release(frame + sliceFrames);
      channel.port2.postMessage(null);
    } else if (tickTimer === 0 && !document.hidden) {
      const now = performance.now();
      if (nextTick < now - tickMs) nextTick = now;  // the start, or it fell behind
      tickTimer = setTimeout(onTick, Math.max(0, nextTick - now));
    }
  }

  function release(target) {
    if (pauseFrame !== null) target = Math.min(target, pauseFrame + 1);
    if (target <= frame) return;  // paused: resume() schedules again
    const resolve = wake;
    wake = null;
    release.started = performance.now();
    release.frames = target - frame;
    resolve(target);
  }

  function onTick() {
    tickTimer = 0;
    if (!wake || unthrottled) return;
    const now = performance.now();
    nextTick = Math.max(nextTick + tickMs, now);
    if (clock === null || now - clock.wall > 1000 * (frame - clock.frame + 18) / framesPerSecond) {
      // The start, or the page fell behind (a hidden tab, a stall): carry on from here.
      clock = { wall: now, frame };
    }
    const due = clock.frame + Math.floor((now - clock.wall) * framesPerSecond / 1000) + 1;
    if (due > frame) release(due);
    if (wake && !state.paused) schedule();  // paused: resume() schedules again
  }

  document.addEventListener('visibilitychange', schedule);

  // How long a displayed frame lasts, from a few animation frames at the start: the turns come
  // at that pace, but no faster than the machine makes frames.
  function measureDisplay() {
    const times = [];
    const step = (now) => {
      times.push(now);
      if (times.length < 12) {
        requestAnimationFrame(step);
        return;
      }
      const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
      const gap = gaps[gaps.length >> 1];
      if (gap > 4 && gap < 100) tickMs = Math.max(gap, 1000 / framesPerSecond);
    };
    requestAnimationFrame(step);
  }

  function offscreenSurface(element) {
    if (!element.transferControlToOffscreen || !window.OffscreenCanvasRenderingContext2D) {
      return null;
    }
    if (element.hasAttribute('data-recorded')) {
      try {
        const probe = document.createElement('canvas');
        probe.transferControlToOffscreen();
        probe.captureStream();
      } catch (e) {
        return null;
      }
    }
    try {
      return element.transferControlToOffscreen();
    } catch (e) {
      return null;
    }
  }

  // --- What the machine calls. ---

  const page = {
    // `rgba` holds the lines from `first` on that differ from the canvas; none may.
    presentFrame(rgba, first, number) {
      if (rgba.length > 0) {
        image.data.set(rgba, first * 720 * 4);
        context.putImageData(image, 0, 0, 0, first, 720, rgba.length / (720 * 4));
      }
      state.shownFrame = number;
    },
    presentSamples(samples) {
      // A recording runs faster than sound plays: it is not heard.
      if (!sound.node || sound.context.state !== 'running' || recorder) return;
      sound.queue.receive(samples.slice());  // a copy of the heap's view
    },
    recordFrame(rgb, number) {
      if (recorder) recorder(rgb, number);
    },
    takeScanCodes(capacity) {
      const taken = scanCodes.splice(0, capacity);
      // The machine hands them to its keyboard controller at the start of this frame, where
      // it waits for the page.
      if (taken.length > 0) state.keysDelivered.push({ frame: frame, codes: taken });
      if (pauseAfterEnter !== null && taken.includes(kEnterPressed)) {
        state.pauseAt(frame / framesPerSecond + pauseAfterEnter);
        pauseAfterEnter = null;
      }
      return taken;
    },
    waitForPage(at) {
      if (stopping) return Promise.resolve(-1);
      frame = at;
      if (unthrottled && release.started !== undefined && release.frames > 0) {
        const msPerFrame = (performance.now() - release.started) / release.frames;
        sliceFrames = Math.max(1, Math.min(700, Math.round(kSliceMs / Math.max(msPerFrame, 1e-3))));
      }
      return new Promise((resolve) => { wake = resolve; schedule(); });
    },
  };

  // --- Input. ---

  function pressEnter(extended) {
    if (extended) scanCodes.push(kExtendedPrefix);
    scanCodes.push(kEnterPressed);
  }
  function releaseEnter(extended) {
    if (extended) scanCodes.push(kExtendedPrefix);
    scanCodes.push(kEnterReleased);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }

  // Enter on a button or a link, or in a field of a page built around the player, is theirs.
  function ownsEnter(target) {
    return ['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA'].includes(target.tagName);
  }

  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.altKey) {
      toggleFullscreen();
      event.preventDefault();
      return;
    }
    if (event.key !== 'Enter' || ownsEnter(event.target)) return;
    if (!event.repeat) pressEnter(event.code === 'NumpadEnter');
    event.preventDefault();
  });
  document.addEventListener('keyup', (event) => {
    if (event.key !== 'Enter' || event.altKey || ownsEnter(event.target)) return;
    releaseEnter(event.code === 'NumpadEnter');
    event.preventDefault();
  });
  let pointerDown = false;
  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    pointerDown = true;
    pressEnter(false);
  });
  for (const type of ['pointerup', 'pointercancel', 'pointerleave']) {
    canvas.addEventListener(type, () => {
      if (!pointerDown) return;
      pointerDown = false;
      releaseEnter(false);
    });
  }
  // A button clicked with the mouse gives the focus back, so that Enter goes to the show.
  for (const button of [fullscreenButton, soundButton]) {
    button.addEventListener('click', (event) => { if (event.detail > 0) button.blur(); });
  }
  fullscreenButton.addEventListener('click', toggleFullscreen);
  // The button and the pointer step out of the picture's way while the pointer rests.
  let idleTimer = 0;
  const wakeControls = () => {
    document.body.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => document.body.classList.add('idle'), 3000);
  };
  for (const type of ['pointermove', 'pointerdown', 'keydown']) {
    document.addEventListener(type, wakeControls, { passive: true });
  }
  wakeControls();
  document.addEventListener('fullscreenchange', () => {
    fullscreenButton.textContent = document.fullscreenElement ? 'exit fullscreen' : 'fullscreen';
  });

  // --- The picture's size: the 720x400 frame shown at 4:3, in whole steps of 720x540 device
  // pixels where the window holds one, each dot drawn from the nearest frame dot; in a smaller
  // window as large as it fits. ---

  function fitScreen() {
    const ratio = window.devicePixelRatio || 1;
    const stage = canvas.parentElement;
    const width = stage.clientWidth * ratio, height = stage.clientHeight * ratio;
    const step = Math.floor(Math.min(width / 720, height / 540));
    const scale = step >= 1 ? step : Math.min(width / 720, height / 540);
    canvas.style.width = `${(720 * scale) / ratio}px`;
    canvas.style.height = `${(540 * scale) / ratio}px`;
  }
  window.addEventListener('resize', fitScreen);
  fitScreen();

  // --- Sound: the browser lets it start on the first gesture. ---

  // The chip's stereo 16-bit frames, queued as the machine makes them and played at the audio
  // context's rate (stepping through them with linear interpolation when the context does not
  // run at the chip's own rate). Playing starts once a little more than a block is queued,
  // goes silent when the queue runs dry and drops the oldest frames when the queue grows past
  // a limit, so the sound stays close to the picture. It counts what it got.
  class SoundQueue {
    constructor(sampleRate) {
      this.blocks = [];     // Int16Array chunks of interleaved stereo frames
      this.position = 0;    // fractional frame position in blocks[0]
      this.queued = 0;      // frames in blocks, including those of blocks[0] already played
      this.playing = false;
      this.step = kChipRate / sampleRate;
      this.stats = { received: 0, nonSilent: 0, peak: 0, played: 0, dropped: 0, underruns: 0 };
    }

    receive(samples) {
      const frames = samples.length >> 1;
      if (frames === 0) return;
      const stats = this.stats;
      stats.received += frames;
      for (let i = 0; i < samples.length; ++i) {
        const magnitude = Math.abs(samples[i]);
        if (magnitude !== 0) ++stats.nonSilent;
        if (magnitude > stats.peak) stats.peak = magnitude;
      }
      this.blocks.push(samples);
      this.queued += frames;
      while (this.queued > kSoundLimitFrames && this.blocks.length > 1) {
        const dropped = this.blocks.shift().length >> 1;
        this.queued -= dropped;
        stats.dropped += dropped;
        this.position = 0;
      }
    }

    render(left, right) {
      if (!this.playing && this.queued - this.position >= kSoundStartFrames) this.playing = true;
      for (let n = 0; n < left.length; ++n) {
        if (!this.playing || this.queued - this.position < 2) {
          if (this.playing) ++this.stats.underruns;
          this.playing = false;
          left[n] = right[n] = 0;
          continue;
        }
        const whole = Math.floor(this.position);
        const fraction = this.position - whole;
        // The position always lies in the first block (finished blocks are shifted off
        // below), and two frames are queued from it: the next frame is in that block or starts
        // the next.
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
    }
  }

  async function openSound() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass || !AudioContextClass.prototype.createScriptProcessor) {
      soundButton.hidden = true;  // a browser without Web Audio: the show plays silent
      return;
    }
    // The show's music follows nothing the viewer does: latency for playback lets the device
    // take larger blocks, so that the browser's audio threads wake less often.
    let audio;
    try {
      audio = new AudioContextClass({ sampleRate: 49716, latencyHint: 'playback' });
    } catch (e) {
      audio = new AudioContextClass({ latencyHint: 'playback' });
    }
    // The samples are played on the page's thread, where the machine makes them, a block of
    // kSoundBlockFrames at a time: an AudioWorklet would be called for every 128 frames on a
    // thread of its own and be sent every turn's samples, which costs the page a fifth more
    // at the prompt.
    const queue = new SoundQueue(audio.sampleRate);
    const node = audio.createScriptProcessor(kSoundBlockFrames, 0, 2);
    node.onaudioprocess = (event) => {
      const output = event.outputBuffer;
      queue.render(output.getChannelData(0), output.getChannelData(1));
    };
    node.connect(audio.destination);
    sound.context = audio;
    sound.node = node;
    sound.queue = queue;
    const update = () => { soundButton.hidden = audio.state === 'running'; };
    audio.onstatechange = update;
    update();
  }

  function onGesture() {
    if (sound.context && sound.context.state !== 'running') sound.context.resume();
  }
  for (const type of ['pointerdown', 'keydown', 'touchend']) {
    document.addEventListener(type, onGesture, { capture: true });
  }
  // The hint shows until sound runs; a click on it only starts the sound.
  soundButton.addEventListener('click', onGesture);

  // --- Start. ---

  function decodeBytes(id) {
    const text = document.getElementById(id).textContent.replace(/\s+/g, '');
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Bytes the page carries gzip-compressed, inflated by the browser.
  async function inflateBytes(id) {
    const stream = new Blob([decodeBytes(id)]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // One run at a time: a new show stops the one playing (its wait resolves with -1 and the
  // machine unwinds), then starts from power-on on a clean clock.
  let run = Promise.resolve();
  let stopping = false;

  function stopRun() {
    stopping = true;
    if (wake) {
      const resolve = wake;
      wake = null;
      resolve(-1);
    }
    return run;
  }

  function startRun(payload, closing, machine, options) {
    stopping = false;
    recorder = options.recordFrame || null;
    unthrottled = !!options.unthrottled;
    frame = 0;
    pauseFrame = null;
    pauseAfterEnter = null;
    clock = null;
    scanCodes.length = 0;
    ++state.runs;
    Object.assign(state, {
      shownFrame: -1, ended: false, exitCode: null, error: null, keysDelivered: [],
    });
    message.textContent = '';
    module.HEAPU8.set(payload, module._vgashow_payload_buffer(payload.length));
    module.HEAPU8.set(closing, module._vgashow_closing_buffer(closing.length));
    module.ccall('vgashow_configure', null, ['string', 'number', 'number', 'number'],
                 [machine.profile, machine.fmDriver ? 1 : 0, machine.fmInterrupt,
                  machine.opl === 'fast' ? 1 : 0]);
    module._vgashow_record(recorder ? 1 : 0, options.enterAfterPrompt ? 1 : 0);
    return module.ccall('vgashow_run', 'number', [], [], { async: true }).then((code) => {
      recorder = null;
      if (code === -2) return code;  // stopped for another show
      state.ended = true;
      state.exitCode = code;
      if (code < 0) showError('This page does not carry a show.');
      return code;
    });
  }

  // Plays `payload` (and `closing`, the stored closing line, or empty) on `machine` ({profile,
  // fmDriver, fmInterrupt, opl}); resolves with the exit code once it ends, -2 when another
  // show took its place. `options` for a recording: recordFrame(rgb, frame) gets every frame
  // (720 x 400 RGB, a view to copy at once), unthrottled runs as fast as the browser allows,
  // enterAfterPrompt presses Enter as the command's recordings do.
  function play(payload, closing, machine, options = {}) {
    const next = stopRun().then(() => startRun(payload, closing, machine, options));
    run = next.catch((e) => showError('The show stopped: ' + e));
    return next;
  }

  soundButton.hidden = false;
  openSound().catch((e) => { soundButton.hidden = true; console.warn('no sound:', e); });
  if (!window.DecompressionStream) {
    showError('This browser is too old for the show (it has no DecompressionStream).');
    return;
  }
  const ready = inflateBytes('machine-code').then((wasmBinary) => {
    document.getElementById('machine-code').textContent = '';
    return createVgashowModule({ vgashowPage: page, wasmBinary });
  }).then((instance) => {
    module = instance;
    framesPerSecond = module._vgashow_frames_per_second();
    measureDisplay();
    return instance;
  });
  // The sound as it plays, as a stream for a MediaRecorder, while the page's sound runs (null
  // else); end() stops it.
  function soundStream() {
    if (!sound.node || sound.context.state !== 'running') return null;
    const destination = sound.context.createMediaStreamDestination();
    sound.node.connect(destination);
    return { stream: destination.stream, end() { sound.node.disconnect(destination); } };
  }

  // For a page built around the player (the maker): the module, the call that plays, the sound.
  window.vgashowPlayer = { ready, play, stop: stopRun, soundStream };
  if (document.getElementById('payload')) {
    ready.then(() => inflateBytes('payload'))
      .then((payload) => play(payload, decodeBytes('closing'),
                              JSON.parse(document.getElementById('machine').textContent)))
      .catch((e) => showError('The show stopped: ' + e));
  }
})();
