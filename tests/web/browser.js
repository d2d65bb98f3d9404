// Drives Debian's Chromium with puppeteer-core for the web page tests and benchmark: the
// browser as a user has it (no download), a fresh profile per run, nothing fetched in the
// background; PNG frames of the command decoded for cell-by-cell comparison with the canvas.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const kCellWidth = 9;
const kCellHeight = 16;
const kColumns = 80;
const kRows = 25;
const kWidth = kColumns * kCellWidth;
const kHeight = kRows * kCellHeight;

// Which browser the tests drive: Chromium, or Firefox ESR with VGASHOW_BROWSER=firefox (over
// WebDriver BiDi), each as Debian installs it.
const kBrowser = process.env.VGASHOW_BROWSER === 'firefox' ? 'firefox' : 'chrome';

// `downloads`: the folder where the browser saves what a page offers, without asking.
async function launch(extraArgs = [], downloads = null) {
  if (kBrowser === 'firefox') {
    // Firefox starts with a profile of its own; sound plays without a gesture there only when
    // told, as the tests' clicks are not taken for one.
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.VGASHOW_FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      extraPrefsFirefox: {
        'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0,
        ...(downloads ? { 'browser.download.folderList': 2, 'browser.download.dir': downloads,
                          'browser.download.useDownloadDir': true,
                          'browser.download.always_ask_before_handling_new_types': false,
                          'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream' }
          : {}),
      },
    });
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vgashow-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--user-data-dir=' + profile, ...extraArgs];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.VGASHOW_CHROMIUM || '/usr/bin/chromium',
    headless: true, args, ignoreDefaultArgs: ['--enable-automation'],
  });
  if (downloads) {
    await browser.defaultBrowserContext().setDownloadBehavior({ policy: 'allow', downloadPath: downloads });
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens `file` in a new tab of `viewport`'s size and waits until `ready()` holds in it (`what`
// names it in a timeout), by default until the machine has started. Every request the page
// makes is kept in `page.requests`, its errors in `page.problems`.
async function openPage(browser, file, {
  viewport = { width: 1024, height: 768 },
  what = 'the machine to start',
  ready = () => window.vgashow && window.vgashow.frame > 0,
} = {}) {
  const page = await browser.newPage();
  page.requests = [];
  page.problems = [];
  page.on('request', (request) => page.requests.push(request.url()));
  page.on('pageerror', (error) => page.problems.push(error.message));
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(m.text()); });
  await page.setViewport(viewport);
  await page.goto('file://' + path.resolve(file), { waitUntil: 'load' });
  await waitFor(page, what, ready);
  return page;
}

// Waits until `predicate(arg)` holds in the page; a timeout names what was awaited.
async function waitFor(page, what, predicate, arg, timeoutMs = 30000) {
  try {
    await page.waitForFunction(predicate, { timeout: timeoutMs, polling: 20 }, arg);
  } catch (error) {
    throw new Error(`waiting for ${what}: ${error.message}`);
  }
}

// Whether the page's sound runs after the gesture that starts it. Firefox without an audio
// device (a headless host) keeps its audio context suspended for good: there that is said, and
// the sound output is not checked; in Chromium the sound must run.
async function soundStarts(page) {
  try {
    await waitFor(page, 'the sound to run', () => window.vgashow.sound.state === 'running',
                  undefined, kBrowser === 'firefox' ? 5000 : 30000);
    return true;
  } catch (error) {
    if (kBrowser !== 'firefox') throw error;
    console.log('note: Firefox keeps the audio context suspended (no audio device here); ' +
                'the sound output is not checked');
    return false;
  }
}

// Stops the page's machine once the frame of virtual moment `seconds` is on the canvas.
async function pauseAt(page, seconds, timeoutMs = 60000) {
  const frame = await page.evaluate((s) => window.vgashow.pauseAt(s), seconds);
  await waitFor(page, `frame ${frame} on the canvas`,
                (f) => window.vgashow.shownFrame === f && window.vgashow.paused, frame, timeoutMs);
  return frame;
}

// The canvas's 720 x 400 pixels as RGBA bytes.
async function canvasPixels(page) {
  const base64 = await page.evaluate(() => {
    const data = window.vgashow.canvasPixels();
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

// An 8-bit RGB or RGBA PNG as the command writes them, decoded to RGBA bytes.
function readPng(file) {
  const bytes = fs.readFileSync(file);
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || (data[9] !== 2 && data[9] !== 6) || data[12] !== 0) {
        throw new Error(file + ': not an 8-bit RGB(A) non-interlaced PNG');
      }
      channels = data[9] === 2 ? 3 : 4;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? line[x - channels] : 0;
      const b = previous[x];
      const c = x >= channels ? previous[x - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + predictor) & 0xff;
    }
    for (let x = 0; x < width; ++x) {
      for (let k = 0; k < 3; ++k) pixels[(y * width + x) * 4 + k] = line[x * channels + k];
      pixels[(y * width + x) * 4 + 3] = 255;
    }
    previous = line;
  }
  if (width !== kWidth || height !== kHeight) throw new Error(file + ': not a 720x400 frame');
  return pixels;
}

// The text cells (column, row from 1) whose 9 x 16 pixels differ between two RGBA frames.
function differingCells(a, b) {
  const cells = [];
  for (let row = 0; row < kRows; ++row) {
    for (let column = 0; column < kColumns; ++column) {
      let differs = false;
      for (let y = row * kCellHeight; y < (row + 1) * kCellHeight && !differs; ++y) {
        for (let x = column * kCellWidth; x < (column + 1) * kCellWidth && !differs; ++x) {
          const i = (y * kWidth + x) * 4;
          differs = a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2];
        }
      }
      if (differs) cells.push(`${column + 1},${row + 1}`);
    }
  }
  return cells;
}

// Whether any pixel of text row `row` (from 1) differs from the row's first pixel.
function rowHasInk(pixels, row) {
  const first = ((row - 1) * kCellHeight * kWidth) * 4;
  for (let y = (row - 1) * kCellHeight; y < row * kCellHeight; ++y) {
    for (let x = 0; x < kWidth; ++x) {
      const i = (y * kWidth + x) * 4;
      if (pixels[i] !== pixels[first] || pixels[i + 1] !== pixels[first + 1] ||
          pixels[i + 2] !== pixels[first + 2]) return true;
    }
  }
  return false;
}

// The FNV-1a digest of `frames` stereo frames of a 16-bit WAV file from frame `first` on, as
// the page computes it over the chip's samples.
function wavDigest(file, first, frames) {
  const bytes = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= bytes.length && bytes.toString('ascii', at, at + 4) !== 'data') {
    at += 8 + bytes.readUInt32LE(at + 4);
  }
  if (at + 8 > bytes.length) throw new Error(file + ': no data chunk');
  const samples = bytes.subarray(at + 8 + first * 4);
  if (samples.length < frames * 4) throw new Error(`${file}: fewer than ${first + frames} frames`);
  let hash = 0x811c9dc5;
  for (let i = 0; i < frames * 2; ++i) hash = Math.imul(hash ^ samples.readUInt16LE(2 * i), 0x01000193);
  return { first, frames, hash: hash >>> 0 };
}

// A SAUCE record for ANSI art of 80 columns.
function sauce(title) {
  const record = Buffer.alloc(128, 0);
  record.write('SAUCE00', 0, 'latin1');
  record.write(title.padEnd(35, ' '), 7, 'latin1');
  record.write(''.padEnd(40, ' '), 42, 'latin1');
  record.write('20261224', 82, 'latin1');
  record[94] = 1;  // character
  record[95] = 1;  // ANSI
  record.writeUInt16LE(80, 96);
  record.writeUInt16LE(25, 98);
  return Buffer.concat([Buffer.from([0x1a]), record]);
}

// A MIDI file of one track: a few notes on a piano.
function midi() {
  const events = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xc0, 0x00];
  for (let repeat = 0; repeat < 6; ++repeat) {
    for (const note of [60, 64, 67, 72]) events.push(0x00, 0x90, note, 100, 0x60, 0x80, note, 0);
  }
  events.push(0x00, 0xff, 0x2f, 0x00);
  const track = Buffer.from(events);
  const header = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(track.length);
  return Buffer.concat([header, Buffer.from('MTrk', 'latin1'), length, track]);
}

// Runs a command (in folder `cwd`, when given); a failure tells its standard error.
function run(command, args, cwd) {
  const result = childProcess.spawnSync(command, args, { encoding: 'utf8', cwd });
  if (result.status !== 0) {
    throw new Error(`${path.basename(command)} ${args.join(' ')} exited ${result.status}: ` +
                    (result.stderr || '').trim());
  }
  return result.stdout;
}

module.exports = {
  launch, openPage, waitFor, pauseAt, canvasPixels, readPng, differingCells, rowHasInk, wavDigest,
  sauce, midi, run, kBrowser, soundStarts,
};
