// Figures of the maker page in Debian's Chromium (or Firefox ESR with VGASHOW_BROWSER=firefox;
// a benchmark, not a test): the page's size; the time from opening it to the first frame of
// the built-in show; the time from dropping three files (ANSI art with SAUCE, a font, MIDI
// music) on the page to the first frame of the show made of them on its canvas; and the time the
// page takes to record that show as a GIF against `vgashow make ... --record X.gif`, which
// writes the same file; and the time a make with a tracker tune takes in the page (libadplug in
// the page's Worker, the first make starting it) against `vgashow make` (libadplug in a child
// process). Each figure is the median of ROUNDS runs.
//   NODE_PATH=build/web-test/node_modules node bench/maker_page_bench.js build/vgashow
//       build/vgashow-maker.html [ROUNDS]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const web = require('../tests/web/browser');

const [vgashow, makerPage, roundsArg] = process.argv.slice(2).map((a, i) => (i < 2 ? path.resolve(a) : a));
const kRounds = Number(roundsArg || 5);
const kArt = '/usr/share/doc/ansilove/examples/burps/bs-alove.ans';
const kFont = '/usr/share/consolefonts/Lat15-Terminus14.psf.gz';

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vgashow-maker-bench-'));
  const music = path.join(work, 'tune.mid');
  fs.writeFileSync(music, web.midi());
  const files = [kArt, kFont, music].map((file) => ({
    name: path.basename(file), bytes: Array.from(fs.readFileSync(file)),
  }));
  // The HSC tune of the tracker tests (the fuzz harness's seed after its first byte, which picks
  // the harness's format), two minutes of it.
  const tune = { name: 'song.hsc', bytes: Array.from(fs.readFileSync(
    path.join(__dirname, '../fuzz/corpus/tracker/song.hsc')).subarray(1)) };
  fs.writeFileSync(path.join(work, tune.name), Buffer.from(tune.bytes));
  const tuneArgs = (seconds) => ['--music-seconds', String(seconds), '-o', 'X.show'];
  console.log(`maker page: ${fs.statSync(makerPage).size} bytes ` +
              `(${zlib.gzipSync(fs.readFileSync(makerPage), { level: 9 }).length} gzip-compressed)`);

  const browser = await web.launch();
  const opened = [], dropped = [], gifPage = [], tuneFirst = [], tuneAgain = [];
  let gifBytes = 0, gifFrames = 0;
  try {
    for (let round = 0; round < kRounds; ++round) {
      const page = await browser.newPage();
      const start = Date.now();
      await page.goto('file://' + makerPage, { waitUntil: 'load' });
      await page.waitForFunction(() => window.vgashow && window.vgashow.shownFrame >= 0,
                                 { timeout: 60000, polling: 'raf' });
      opened.push((Date.now() - start) / 1000);
      await page.evaluate(() => window.vgashowMaker.settled());

      // The drop, as a user's: one drop event with the three files, from the moment it is
      // dispatched to the moment the new show's first frame is on the canvas.
      dropped.push(await page.evaluate(async (parts) => {
        const transfer = new DataTransfer();
        for (const part of parts) transfer.items.add(new File([new Uint8Array(part.bytes)], part.name));
        const runs = window.vgashow.runs;
        const start = performance.now();
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
        await new Promise((resolve) => {
          const check = () => {
            if (window.vgashow.runs > runs && window.vgashow.shownFrame >= 0) resolve();
            else requestAnimationFrame(check);
          };
          check();
        });
        return (performance.now() - start) / 1000;
      }, files));

      const gif = await page.evaluate(async () => {
        const made = await window.vgashowMaker.recordGif();
        return { seconds: made.seconds, bytes: made.bytes.length, frames: made.frames };
      });
      gifPage.push(gif.seconds);
      // Two makes with the tune: the first starts the Worker; the second, for other seconds
      // (the same would be the outcome kept), plays the tune in the running one.
      const [first, again] = await page.evaluate(async (music, args) => {
        const times = [];
        for (const seconds of [120, 119]) {
          const start = performance.now();
          const made = await window.vgashowMaker.make({
            music: { name: music.name, bytes: new Uint8Array(music.bytes) }, args: args[seconds] });
          if (made.status !== 0) throw new Error(made.summary);
          times.push((performance.now() - start) / 1000);
        }
        return times;
      }, tune, { 120: tuneArgs(120), 119: tuneArgs(119) });
      tuneFirst.push(first);
      tuneAgain.push(again);
      gifBytes = gif.bytes;
      gifFrames = gif.frames;
      await page.close();
    }
  } finally {
    await browser.close();
  }

  const gifNative = [];
  for (const file of [kArt, kFont, music]) fs.copyFileSync(file, path.join(work, path.basename(file)));
  for (let round = 0; round < kRounds; ++round) {
    const start = process.hrtime.bigint();
    const result = childProcess.spawnSync(vgashow, [
      'make', '--quiet', '--picture', path.basename(kArt), '--font', path.basename(kFont),
      '--music', 'tune.mid', '--record', 'native.gif'], { cwd: work, encoding: 'utf8' });
    if (result.status !== 0) throw new Error('vgashow make --record: ' + result.stderr);
    gifNative.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  const tuneNative = [];
  for (let round = 0; round < kRounds; ++round) {
    const start = process.hrtime.bigint();
    const result = childProcess.spawnSync(vgashow, ['make', '--quiet', '--music', tune.name,
                                                    ...tuneArgs(119)], { cwd: work, encoding: 'utf8' });
    if (result.status !== 0) throw new Error('vgashow make --music: ' + result.stderr);
    tuneNative.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  const same = fs.statSync(path.join(work, 'native.gif')).size === gifBytes;
  fs.rmSync(work, { recursive: true, force: true });

  console.log(`${web.kBrowser}, median of ${kRounds}:`);
  console.log(`  open to the first frame:             ${median(opened).toFixed(3)} s`);
  console.log(`  drop of three files to its first frame: ${median(dropped).toFixed(3)} s`);
  console.log(`  GIF of the show (${gifFrames} frames, ${gifBytes} bytes${same ? ', as the command\'s' : ''}):`);
  console.log(`    in the page:                       ${median(gifPage).toFixed(3)} s ` +
              `(${(gifFrames / 70.087 / median(gifPage)).toFixed(1)} show seconds a second)`);
  console.log(`    vgashow make --record X.gif:       ${median(gifNative).toFixed(3)} s ` +
              `(${(gifFrames / 70.087 / median(gifNative)).toFixed(1)} show seconds a second)`);
  console.log(`    page / command:                    ${(median(gifPage) / median(gifNative)).toFixed(2)}`);
  console.log('  make with a tracker tune (HSC, --music-seconds 119):');
  console.log(`    in the page, the Worker started:   ${median(tuneFirst).toFixed(3)} s`);
  console.log(`    in the page, the Worker running:   ${median(tuneAgain).toFixed(3)} s`);
  console.log(`    vgashow make:                      ${median(tuneNative).toFixed(3)} s`);
  console.log(`    page / command:                    ${(median(tuneAgain) / median(tuneNative)).toFixed(2)}`);
})().catch((error) => {
  console.error('FAIL:', error.message);
  process.exit(1);
});
