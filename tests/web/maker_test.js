// The maker page in a browser against `vgashow make` itself: files uploaded through the page's
// own inputs (real ANSI art with SAUCE, taller than the screen; a PSF2 font; MIDI music), a
// closing line and settings by name give the command's summary word for word; the downloads
// (NAME.show, the DOS release NAME.zip, NAME.html, and a GIF recorded in the page) are the
// command's files byte for byte; the
// preview at a virtual moment equals --screenshot-at of the made show cell by cell; the page's
// own show page plays; an unusable part shows make's message and offers nothing; make() of
// window.vgashowMaker gives the files of `-o NAME.EXE`; nothing is fetched. Leaves the release
// in WORKDIR/downloads for DOSBox.
//   node maker_test.js VGASHOW MAKER_PAGE WORKDIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const web = require('./browser');

const [vgashow, makerPage, work] = process.argv.slice(2).map((a) => path.resolve(a));
const kPromptSeconds = 10;
const kArt = '/usr/share/doc/ansilove/examples/burps/bs-alove.ans';  // 80 x 59, with SAUCE
const kFont14 = '/usr/share/consolefonts/Lat15-Terminus14.psf.gz';   // PSF1, 8 x 14
const kFont16 = '/usr/share/consolefonts/Lat15-Terminus16.psf.gz';   // PSF1, 8 x 16

// The parts, in a folder of their own: the command runs there on the same names the page has.
const parts = path.join(work, 'parts');
fs.mkdirSync(parts, { recursive: true });
const art = path.join(parts, path.basename(kArt));
fs.copyFileSync(kArt, art);

// A PSF2 font of the Terminus glyphs of a console font (Debian's are PSF1 at 8 pixels wide).
function psf2From(psf1Gzip) {
  const psf1 = zlib.gunzipSync(fs.readFileSync(psf1Gzip));
  const height = psf1[3];
  const header = Buffer.alloc(32);
  header.writeUInt32BE(0x72b54a86, 0);
  header.writeUInt32LE(32, 8);  // header size; version and flags 0
  header.writeUInt32LE(256, 16);
  header.writeUInt32LE(height, 20);
  header.writeUInt32LE(height, 24);
  header.writeUInt32LE(8, 28);
  return Buffer.concat([header, psf1.subarray(4, 4 + 256 * height)]);
}
const font = path.join(parts, 'TERM14.PSF');
fs.writeFileSync(font, psf2From(kFont14));
const music = path.join(parts, 'tune.mid');
fs.writeFileSync(music, web.midi());
const closing = 'Thanks for watching';
const settings = ['--rows', '20', '--closing', closing, '--opening', 'melt', '--entry', 'fade-in',
                  '--prompt-row', '20'];
const name = 'ALOVE';
const downloads = path.join(work, 'downloads');
fs.mkdirSync(downloads, { recursive: true });
const outputs = ['-o', name + '.show', '-o', name + '.zip', '-o', name + '.html'];
const commandArgs = ['make', '--picture', path.basename(art), '--font', path.basename(font),
                     '--music', path.basename(music), ...settings, ...outputs];

// The command's own files and words, made in a folder of its own.
const native = path.join(work, 'native');
fs.mkdirSync(native, { recursive: true });
for (const file of fs.readdirSync(parts)) fs.copyFileSync(path.join(parts, file), path.join(native, file));
const nativeSummary = web.run(vgashow, commandArgs, native);
web.run(vgashow, ['make', '--quiet', '--picture', path.basename(art), '--font', path.basename(font),
                  '--music', path.basename(music), ...settings, '-o', name + '.EXE'], native);

async function upload(page, part, file) {
  const before = await page.evaluate(() => window.vgashowMaker.made);
  await (await page.$(`#${part}-file`)).uploadFile(file);
  await web.waitFor(page, `${part} taken`, ([p, n]) => document.getElementById(p + '-name')
    .textContent.startsWith(n + ' '), [part, path.basename(file)]);
  await page.evaluate(() => window.vgashowMaker.settled());
  assert.ok(await page.evaluate(() => window.vgashowMaker.made) > before, `no make after ${part}`);
}

async function typeInto(page, id, text) {
  await page.click('#' + id, { clickCount: 3 });
  await page.type('#' + id, text);
  await page.keyboard.press('Tab');  // the field's change
  await page.evaluate(() => window.vgashowMaker.settled());
}

async function select(page, id, value) {
  await page.select('#' + id, value);
  await page.evaluate(() => window.vgashowMaker.settled());
}

function downloadNames(page) {
  return page.$$eval('#downloads a', (links) => links.map((a) => a.download));
}

// Clicks each download link; the browser saves the files to `folder`.
async function download(page, folder) {
  const names = await downloadNames(page);
  for (const file of names) {
    await page.click(`#downloads a[download="${file}"]`);
  }
  const deadline = Date.now() + 30000;
  const done = () => names.every((file) => fs.existsSync(path.join(folder, file)) &&
                                           !fs.existsSync(path.join(folder, file + '.crdownload')) &&
                                           !fs.existsSync(path.join(folder, file + '.part')));
  while (!done()) {
    if (Date.now() > deadline) throw new Error('downloads not saved: ' + names.join(' '));
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  return names;
}

// The files of a ZIP (stored or deflated members), from its central directory.
function unzip(file) {
  const bytes = fs.readFileSync(file);
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const files = {};
  for (let i = 0; i < count; ++i) {
    const method = bytes.readUInt16LE(at + 10);
    const packed = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const skip = nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const local = bytes.readUInt32LE(at + 42);
    const fileName = bytes.toString('latin1', at + 46, at + 46 + nameLength);
    const data = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const raw = bytes.subarray(data, data + packed);
    files[fileName] = method === 8 ? zlib.inflateRawSync(raw) : raw;
    at += 46 + skip;
  }
  return files;
}

// The maker makes the built-in show at once and plays it.
function openMaker(browser) {
  return web.openPage(browser, makerPage, {
    viewport: { width: 1280, height: 900 },
    what: 'the maker',
    ready: () => window.vgashowMaker && window.vgashowMaker.made > 0 &&
      window.vgashow && window.vgashow.frame > 0,
  });
}

async function makeAndCompare(browser) {
  const page = await openMaker(browser);
  assert.match(await page.$eval('#summary', (e) => e.textContent), /^picture: the built-in show's/);

  await upload(page, 'picture', art);
  await upload(page, 'font', font);
  await upload(page, 'music', music);
  await typeInto(page, 'rows', '20');
  await typeInto(page, 'closing', closing);
  await select(page, 'opening', 'melt');
  await select(page, 'entry', 'fade-in');
  await select(page, 'prompt-row', '20');
  await typeInto(page, 'name', name);

  assert.strictEqual(await page.$eval('#command', (e) => e.textContent),
                     'vgashow ' + commandArgs.map((w) => (/\s/.test(w) ? `'${w}'` : w)).join(' '));
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent), nativeSummary);
  assert.deepStrictEqual(await downloadNames(page), [name + '.show', name + '.zip', name + '.html']);

  // The preview: the show made last, from power-on, against the command's frame of its file.
  await web.waitFor(page, 'the preview of the made show',
                    () => window.vgashow.runs > 0 && window.vgashow.runs === window.vgashowMaker.previews + 0 &&
                          window.vgashow.frame > 0);
  const frame = await web.pauseAt(page, kPromptSeconds);
  const canvas = await web.canvasPixels(page);
  const shot = path.join(work, 'made-prompt.png');
  web.run(vgashow, ['--headless', '--quiet', '--show', path.join(native, name + '.show'),
                    '--press-enter-at', '60', '--screenshot-at', String(kPromptSeconds), shot]);
  const cells = web.differingCells(canvas, web.readPng(shot));
  assert.deepStrictEqual(cells, [], `the preview's frame ${frame} differs in cells ${cells.slice(0, 20).join(' ')}`);
  await page.evaluate(() => window.vgashow.resume());

  // The downloads are the command's files.
  for (const file of await download(page, downloads)) {
    assert.ok(fs.readFileSync(path.join(downloads, file)).equals(fs.readFileSync(path.join(native, file))),
              `the downloaded ${file} differs from make's`);
  }
  const release = unzip(path.join(downloads, name + '.zip'));
  assert.deepStrictEqual(Object.keys(release), [name + '.EXE', 'VGAFM.COM', name + '.TXT']);
  assert.ok(release[name + '.EXE'].equals(fs.readFileSync(path.join(native, name + '.EXE'))),
            'the release holds another program than make -o NAME.EXE');
  assert.ok(release['VGAFM.COM'].equals(fs.readFileSync(path.join(native, 'VGAFM.COM'))),
            'the release holds another driver than make -o NAME.EXE');

  // The GIF recorded in the page with the module's GIF writer is the command's recording of the
  // same show, byte for byte: the same frames, Enter pressed at the same moment.
  await page.click('#record-gif');
  await web.waitFor(page, 'the GIF recorded', (n) => document.querySelector(`#downloads a[download="${n}"]`),
                    name + '.gif', 120000);
  await page.click(`#downloads a[download="${name}.gif"]`);
  const gif = path.join(downloads, name + '.gif');
  web.run(vgashow, ['make', '--quiet', '--picture', path.basename(art), '--font', path.basename(font),
                    '--music', path.basename(music), ...settings, '--record', name + '.gif'], native);
  await web.waitFor(page, 'the preview again', () => window.vgashow.runs === window.vgashowMaker.previews &&
                    !window.vgashow.ended && window.vgashow.frame > 0);
  for (const deadline = Date.now() + 30000; !fs.existsSync(gif) || fs.statSync(gif).size <
       fs.statSync(path.join(native, name + '.gif')).size;) {
    if (Date.now() > deadline) throw new Error('the GIF was not saved');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(fs.readFileSync(gif).equals(fs.readFileSync(path.join(native, name + '.gif'))),
            "the page's GIF differs from vgashow make --record " + name + '.gif');
  const gifSays = await page.$eval('#recording', (e) => e.textContent);
  console.log(gifSays);
  const showFrames = Number((gifSays.match(/(\d+) frames/) || [0, NaN])[1]);

  // WebM through the browser's MediaRecorder: the show in real time, picture and (where the
  // browser's sound runs) sound, from its start to its end.
  await web.soundStarts(page);  // the test's clicks started it, as a user's do
  const soundRuns = await page.evaluate(() => window.vgashow.sound.state === 'running');
  await page.click('#record-webm');
  await web.waitFor(page, 'the WebM recorded', (n) => document.querySelector(`#downloads a[download="${n}"]`),
                    name + '.webm', 120000);
  console.log(await page.$eval('#recording', (e) => e.textContent));
  await page.click(`#downloads a[download="${name}.webm"]`);
  const webm = path.join(downloads, name + '.webm');
  for (const deadline = Date.now() + 30000; !fs.existsSync(webm) ||
       fs.existsSync(webm + '.crdownload') || fs.existsSync(webm + '.part');) {
    if (Date.now() > deadline) throw new Error('the WebM was not saved');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  const streams = web.run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name',
                                      '-of', 'csv=p=0', webm]).trim().split('\n').sort();
  assert.ok(streams.some((line) => /^vp[89],video$/.test(line)), 'the WebM holds no video: ' + streams);
  if (soundRuns) assert.ok(streams.includes('opus,audio'), 'the WebM holds no sound: ' + streams);
  const times = web.run('ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries',
                                    'packet=pts_time', '-of', 'csv=p=0', webm]).trim().split('\n');
  const showSeconds = showFrames / 70.087;  // the machine's frames of the GIF's run
  const lasts = Number(times[times.length - 1]);
  assert.ok(lasts > showSeconds - 1.5 && lasts < showSeconds + 3,
            `the WebM lasts ${lasts} s, the show ${showSeconds.toFixed(1)} s`);

  // The page's own call: the files of -o NAME.EXE, and the words.
  const made = await page.evaluate(async (files, args) => {
    const take = (f) => f && { name: f.name, bytes: new Uint8Array(f.bytes) };
    const result = await window.vgashowMaker.make({ picture: take(files.picture), font: take(files.font),
                                                    music: take(files.music), args });
    const out = {};
    for (const [n, bytes] of Object.entries(result.files)) out[n] = Array.from(bytes);
    return { status: result.status, summary: result.summary, files: out };
  }, {
    picture: { name: path.basename(art), bytes: Array.from(fs.readFileSync(art)) },
    font: { name: path.basename(font), bytes: Array.from(fs.readFileSync(font)) },
    music: { name: path.basename(music), bytes: Array.from(fs.readFileSync(music)) },
  }, [...settings, '-o', name + '.EXE']);
  assert.strictEqual(made.status, 0, made.summary);
  assert.deepStrictEqual(Object.keys(made.files), [name + '.EXE', 'VGAFM.COM', name + '.TXT']);
  for (const file of [name + '.EXE', 'VGAFM.COM', name + '.TXT']) {
    assert.ok(Buffer.from(made.files[file]).equals(fs.readFileSync(path.join(native, file))),
              `make()'s ${file} differs from make -o ${name}.EXE's`);
  }
  assert.match(made.summary, new RegExp(`wrote ${name}\\.EXE \\(DOS program, \\d+ bytes\\)`));

  await unusableParts(page);
  const foreign = page.requests.filter((url) => !url.startsWith('file:') && !url.startsWith('data:'));
  assert.deepStrictEqual(foreign, [], 'the maker fetched ' + foreign.join(' '));
  assert.deepStrictEqual(page.problems, []);
  await page.close();
  return path.join(downloads, name + '.html');
}

// Each unusable part: make's own message on standard error, word for word, and no download;
// the good part again makes the show again.
async function unusableParts(page) {
  const empty = path.join(work, 'bad', 'empty.ans');
  const tall = path.join(work, 'bad', 'TERM16.PSF');
  const silent = path.join(work, 'bad', 'silent.mid');
  fs.mkdirSync(path.dirname(empty), { recursive: true });
  fs.writeFileSync(empty, '');
  fs.writeFileSync(tall, psf2From(kFont16));
  fs.writeFileSync(silent, Buffer.from('MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x04\0\xff\x2f\0', 'latin1'));
  // Music of 4 GiB (a sparse file): refused by its size, as the command refuses it, and never
  // read whole (a page that reads it fails before make could say anything).
  const large = path.join(work, 'bad', 'large.mid');
  const sparse = (file) => {
    fs.writeFileSync(file, 'MThd');
    fs.truncateSync(file, 2 ** 32 + 4);
  };
  sparse(large);
  const cases = [['picture', empty, art], ['font', tall, font], ['music', silent, music],
                 ['music', large, music]];
  for (const [part, bad, good] of cases) {
    const folder = path.join(work, 'bad-' + part);
    fs.mkdirSync(folder, { recursive: true });
    for (const file of [art, font, music, bad]) {
      const to = path.join(folder, path.basename(file));
      if (file === large) sparse(to); else fs.copyFileSync(file, to);
    }
    const args = commandArgs.map((w) => (w === path.basename(good) ? path.basename(bad) : w));
    const result = require('child_process').spawnSync(vgashow, args, { cwd: folder, encoding: 'utf8' });
    assert.strictEqual(result.status, 2, `make with the bad ${part}: ${result.stderr}`);
    await upload(page, part, bad);
    assert.strictEqual(await page.$eval('#summary', (e) => e.textContent), result.stdout + result.stderr);
    assert.deepStrictEqual(await downloadNames(page), [], `downloads offered with the bad ${part}`);
    assert.strictEqual(await page.$eval('#restart', (b) => b.disabled), true);
    await upload(page, part, good);
    assert.deepStrictEqual(await downloadNames(page), [name + '.show', name + '.zip', name + '.html']);
  }
}

// Three files dropped on the page at once, in any order: each is taken as the part its content
// says (the page tells which), the show is made of them as make makes it, and a part taken back
// with its × is the built-in show's again.
async function dropped(browser) {
  const page = await openMaker(browser);
  const drop = [music, art, font].map((file) => ({ name: path.basename(file),
                                                    bytes: Array.from(fs.readFileSync(file)) }));
  const before = await page.evaluate(() => window.vgashowMaker.made);
  await page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const f of files) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, drop);
  await web.waitFor(page, 'the drop made', (n) => window.vgashowMaker.made > n, before);
  await page.evaluate(() => window.vgashowMaker.settled());
  assert.strictEqual(await page.$eval('#drop-hint', (e) => e.textContent),
                     `Took ${path.basename(art)} as the picture, ${path.basename(font)} as the font, ` +
                     `${path.basename(music)} as the music.`);
  const stem = path.basename(art).replace(/\.[^.]*$/, '').toUpperCase();
  const args = ['make', '--picture', path.basename(art), '--font', path.basename(font), '--music',
                path.basename(music), '-o', stem + '.show', '-o', stem + '.zip', '-o', stem + '.html'];
  const folder = path.join(work, 'dropped');
  fs.mkdirSync(folder, { recursive: true });
  for (const file of [art, font, music]) fs.copyFileSync(file, path.join(folder, path.basename(file)));
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent), web.run(vgashow, args, folder));
  // A × shows beside a part taken only.
  assert.deepStrictEqual(await page.$$eval('button.clear', (b) => b.map((e) => e.offsetParent !== null)),
                         [true, true, true]);
  await page.click('#font-clear');
  assert.deepStrictEqual(await page.$$eval('button.clear', (b) => b.map((e) => e.offsetParent !== null)),
                         [true, false, true]);
  await page.evaluate(() => window.vgashowMaker.settled());
  const withoutFont = args.filter((w, i) => w !== '--font' && args[i - 1] !== '--font');
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent),
                     web.run(vgashow, withoutFont, folder));
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

// Tracker music, played in the page by libadplug in a Worker as the command plays it in a child
// process: a RAD tune picked through the music input gives make's summary word for word and its
// files byte for byte, and so does the same tune cut by the page's seconds field; a damaged
// tune that makes the player throw gives make's one line and no download, and the page, its
// player started afresh, makes the next show.
async function trackerMusic(browser) {
  const folder = path.join(work, 'tracker');
  fs.mkdirSync(folder, { recursive: true });
  // The RAD tune of the tracker tests (its seed for the fuzz harness, after the first byte that
  // picks the harness's format).
  const rad = path.join(folder, 'SONG.RAD');
  fs.writeFileSync(rad, fs.readFileSync(path.join(__dirname, '../../fuzz/corpus/tracker/song.rad')).subarray(1));
  // A VGM whose data lies past its end: libadplug's reader asks for a negative size and the
  // C++ runtime aborts it.
  const cut = path.join(folder, 'CUT.VGM');
  const vgm = Buffer.alloc(0x100);
  vgm.write('Vgm ', 0, 'latin1');
  vgm.writeUInt32LE(vgm.length - 4, 4);
  vgm.writeUInt32LE(0x151, 8);
  vgm.writeUInt32LE(0x10000, 0x34);
  vgm.writeUInt32LE(3579545, 0x50);
  fs.writeFileSync(cut, vgm);
  for (const file of [art, font]) fs.copyFileSync(file, path.join(folder, path.basename(file)));

  const page = await openMaker(browser);
  await upload(page, 'picture', art);
  await upload(page, 'font', font);
  await typeInto(page, 'name', 'TUNE');
  const outputs = ['-o', 'TUNE.show', '-o', 'TUNE.zip', '-o', 'TUNE.html'];
  const command = (music, extra = []) => ['make', '--picture', path.basename(art), '--font',
    path.basename(font), '--music', path.basename(music), ...extra, ...outputs];

  await upload(page, 'music', rad);
  const summary = web.run(vgashow, command(rad), folder);
  assert.match(summary, /music: SONG\.RAD \(Reality ADlib Tracker.*, converted to CMF\)/);
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent), summary);
  const before = await page.evaluate(() => window.vgashowMaker.made);
  await typeInto(page, 'music-seconds', '3');
  await web.waitFor(page, 'the make of 3 s', (n) => window.vgashowMaker.made > n, before);
  await page.evaluate(() => window.vgashowMaker.settled());
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent),
                     web.run(vgashow, command(rad, ['--music-seconds', '3']), folder));
  const cutMade = await page.evaluate(() => window.vgashowMaker.made);
  await page.$eval('#music-seconds', (e) => {
    e.value = '';
    e.dispatchEvent(new Event('change'));
  });
  await web.waitFor(page, 'the make of the whole tune', (n) => window.vgashowMaker.made > n, cutMade);
  await page.evaluate(() => window.vgashowMaker.settled());
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent), summary);

  web.run(vgashow, command(rad), folder);  // the whole tune's files again
  const saved = path.join(folder, 'downloads');
  fs.mkdirSync(saved, { recursive: true });
  for (const file of await download(page, downloads)) {
    assert.ok(fs.readFileSync(path.join(downloads, file)).equals(fs.readFileSync(path.join(folder, file))),
              `the downloaded ${file} of the RAD tune differs from make's`);
    fs.renameSync(path.join(downloads, file), path.join(saved, file));
  }

  await upload(page, 'music', cut);
  const failed = require('child_process').spawnSync(vgashow, command(cut), { cwd: folder, encoding: 'utf8' });
  assert.strictEqual(failed.status, 2);
  assert.strictEqual((failed.stdout + failed.stderr).split('\n').length, 2, failed.stderr);
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent), failed.stdout + failed.stderr);
  assert.deepStrictEqual(await downloadNames(page), []);
  assert.strictEqual((await page.evaluate(() => window.vgashowMaker.tunes)).failed, 1);

  await upload(page, 'music', rad);
  assert.strictEqual(await page.$eval('#summary', (e) => e.textContent), summary);
  assert.deepStrictEqual(await downloadNames(page), ['TUNE.show', 'TUNE.zip', 'TUNE.html']);

  // A player still busy when make's time is up (the page's clock made to run out at once) is
  // stopped with make's words, and the next tune plays in a new Worker.
  const busy = await page.evaluate(async (bytes) => {
    const setTimer = window.setTimeout;
    window.setTimeout = (f, ms, ...rest) => setTimer(f, ms === 60000 ? 0 : ms, ...rest);
    try {
      return await window.vgashowMaker.make({ music: { name: 'BUSY.RAD', bytes: new Uint8Array(bytes) },
                                              args: ['--music-seconds', '2', '-o', 'BUSY.show'] });
    } finally {
      window.setTimeout = setTimer;
    }
  }, Array.from(fs.readFileSync(rad)));
  assert.deepStrictEqual([busy.status, busy.summary, busy.files],
                         [2, 'vgashow make: BUSY.RAD: the tracker player was still busy with the file after 60 s\n', {}]);
  assert.strictEqual((await page.evaluate(() => window.vgashowMaker.tunes)).failed, 2);
  const again = await page.evaluate(async (bytes) => {
    const made = await window.vgashowMaker.make({ music: { name: 'SONG.RAD', bytes: new Uint8Array(bytes) },
                                                  args: ['-o', 'SONG.show'] });
    return { status: made.status, show: Array.from(made.files['SONG.show'] || []) };
  }, Array.from(fs.readFileSync(rad)));
  web.run(vgashow, ['make', '--quiet', '--music', path.basename(rad), '-o', 'SONG.show'], folder);
  assert.strictEqual(again.status, 0);
  assert.ok(Buffer.from(again.show).equals(fs.readFileSync(path.join(folder, 'SONG.show'))),
            "make()'s SONG.show after a stopped player differs from make's");

  // The licences view names the players and their binary I/O, under the LGPL, and the source
  // offer the source packages they were compiled from.
  await page.click('#licences');
  await web.waitFor(page, 'the licences view', () => {
    const view = document.getElementById('licences-view');
    return view && view.open && view.querySelector('pre').textContent.length > 0;
  });
  const notices = await page.$eval('#licences-view pre', (pre) => pre.textContent);
  for (const part of ['AdPlug (libadplug): the tracker players', "libbinio: AdPlug's binary I/O"]) {
    const at = notices.indexOf(part);
    assert.ok(at >= 0, `the licences view does not list ${part}`);
    const entry = notices.slice(at, notices.indexOf('\n', notices.indexOf('Licence:', at)));
    assert.ok(entry.includes('GNU Lesser General Public License 2.1 or later'), entry);
  }
  assert.match(notices.replace(/\s+/g, ' '),
               /tracker players \(AdPlug\) in the page were compiled from Debian's source package adplug \S+, and AdPlug's binary I\/O from Debian's source package libbinio \S+,/);
  await page.keyboard.press('Escape');
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

// A KSM tune of one track on three voices, and the instrument bank its player reads beside it
// (insts.dat: 256 instruments of a 20-byte name and 11 register values, 2 bytes apart).
function ksmTune() {
  const header = Buffer.alloc(16 * 5 + 2);
  header.fill(4, 16, 32);  // each track's quantiser
  header[32] = 3;          // track 0 plays on three voices
  header[64] = 50;         // track 0's volume
  const notes = [];
  for (let k = 0; k < 8; ++k) {  // note on, then off, at times of 1/240 s (the first above 0)
    notes.push((120 * k + 60) << 12 | 64 | (24 + 3 * (k % 5)));
    notes.push((120 * k + 120) << 12 | (24 + 3 * (k % 5)));
  }
  header.writeUInt16LE(notes.length, 80);
  const body = Buffer.alloc(notes.length * 4);
  notes.forEach((n, i) => body.writeUInt32LE(n >>> 0, i * 4));
  return Buffer.concat([header, body]);
}
function ksmBank(instrument) {
  const bank = Buffer.alloc(256 * 33);
  bank.write('PIANO', 0, 'latin1');
  Buffer.from(instrument).copy(bank, 20);
  return bank;
}

// A tracker tune whose player reads a second file: picked alone, the page names the file it
// needs; picked with it (in any case), the summary and the .show are the command's with the
// bank beside the tune; given after the tune's failure, by dropping it alone, it joins the tune;
// dropped anywhere with the tune, it goes with the tune and not to the picture; another bank
// makes another show; a bank past 1 MiB is refused by its size, as the command refuses it.
async function tuneWithBank(browser) {
  const folder = path.join(work, 'ksm');
  const alone = path.join(work, 'ksm-alone');
  const large = path.join(work, 'ksm-large');
  for (const f of [folder, alone, large]) fs.mkdirSync(f, { recursive: true });
  const tune = path.join(folder, 'SONG.KSM');
  const bank = path.join(folder, 'INSTS.DAT');
  fs.writeFileSync(tune, ksmTune());
  fs.writeFileSync(bank, ksmBank([0x01, 0x00, 0xf2, 0x54, 0x00, 0x01, 0x10, 0xf3, 0x74, 0x00, 0x06]));
  const other = path.join(work, 'ksm-other', 'insts.dat');
  fs.mkdirSync(path.dirname(other), { recursive: true });
  fs.copyFileSync(tune, path.join(path.dirname(other), 'SONG.KSM'));
  fs.writeFileSync(other, ksmBank([0x21, 0x08, 0xa1, 0x14, 0x01, 0x02, 0x20, 0xc2, 0x33, 0x02, 0x0b]));
  fs.copyFileSync(tune, path.join(alone, 'SONG.KSM'));
  fs.copyFileSync(tune, path.join(large, 'SONG.KSM'));
  const big = path.join(large, 'insts.dat');
  fs.writeFileSync(big, 'x');
  fs.truncateSync(big, (1 << 20) + 1);
  const args = ['make', '--music', 'SONG.KSM', '-o', 'SHOW.show', '-o', 'SHOW.zip', '-o', 'SHOW.html'];
  const spawn = (cwd) => require('child_process').spawnSync(vgashow, args, { cwd, encoding: 'utf8' });
  const made = spawn(folder);
  assert.strictEqual(made.status, 0, made.stderr);
  assert.match(made.stdout, /music: SONG\.KSM \(Ken Silverman's Music Format, converted to CMF\)/);
  const missing = spawn(alone);
  assert.strictEqual(missing.status, 2);
  assert.match(missing.stderr, /needs insts\.dat beside it, in the current folder, and there is none/);
  const tooLarge = spawn(large);
  assert.strictEqual(tooLarge.status, 2);
  const summaryOf = (page) => page.$eval('#summary', (e) => e.textContent);

  const page = await openMaker(browser);
  const pick = async (...files) => {
    const before = await page.evaluate(() => window.vgashowMaker.made);
    await (await page.$('#music-file')).uploadFile(...files);
    await web.waitFor(page, 'the make', (n) => window.vgashowMaker.made > n, before);
    await page.evaluate(() => window.vgashowMaker.settled());
  };
  const drop = async (files, where) => {
    const before = await page.evaluate(() => window.vgashowMaker.made);
    await page.evaluate((list, selector) => {
      const transfer = new DataTransfer();
      for (const f of list) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name));
      document.querySelector(selector)
        .dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, files.map((f) => ({ name: path.basename(f), bytes: Array.from(fs.readFileSync(f)) })), where);
    await web.waitFor(page, 'the drop made', (n) => window.vgashowMaker.made > n, before);
    await page.evaluate(() => window.vgashowMaker.settled());
  };

  await pick(tune);
  assert.strictEqual(await summaryOf(page), 'vgashow make: SONG.KSM: the tune\'s player needs ' +
                     'insts.dat beside it: give it with the tune\n');
  assert.deepStrictEqual(await downloadNames(page), []);
  await drop([bank], '#drop-hint');
  assert.strictEqual(await page.$eval('#drop-hint', (e) => e.textContent),
                     'Took INSTS.DAT with SONG.KSM, for its player.');
  assert.strictEqual(await summaryOf(page), made.stdout + made.stderr);
  for (const file of await download(page, downloads)) {
    assert.ok(fs.readFileSync(path.join(downloads, file)).equals(fs.readFileSync(path.join(folder, file))),
              `the downloaded ${file} of the KSM tune and its bank differs from make's`);
    fs.unlinkSync(path.join(downloads, file));
  }

  // Both at once through the picker, and dropped anywhere with a picture: the same show.
  await pick(other, path.join(path.dirname(other), 'SONG.KSM'));
  const otherMade = spawn(path.dirname(other));
  assert.strictEqual(otherMade.status, 0, otherMade.stderr);
  assert.strictEqual(await summaryOf(page), otherMade.stdout + otherMade.stderr);
  assert.strictEqual(await page.$eval('#music-name', (e) => e.textContent),
                     `SONG.KSM (${fs.statSync(tune).size} bytes), with insts.dat`);
  const show = await page.evaluate(async (t, b) => {
    const result = await window.vgashowMaker.make({
      music: { name: 'SONG.KSM', bytes: new Uint8Array(t), banks: [{ name: 'insts.dat', bytes: new Uint8Array(b) }] },
      args: ['-o', 'SHOW.show'] });
    return Array.from(result.files['SHOW.show'] || []);
  }, Array.from(fs.readFileSync(tune)), Array.from(fs.readFileSync(other)));
  assert.ok(Buffer.from(show).equals(fs.readFileSync(path.join(path.dirname(other), 'SHOW.show'))),
            "make()'s SHOW.show with the other bank differs from make's");
  await drop([art, bank, tune], '#drop-hint');
  assert.strictEqual(await page.$eval('#drop-hint', (e) => e.textContent),
                     `Took ${path.basename(art)} as the picture, SONG.KSM as the music (with INSTS.DAT).`);
  fs.copyFileSync(art, path.join(folder, path.basename(art)));
  const stem = path.basename(art).replace(/\.[^.]*$/, '').toUpperCase();
  assert.strictEqual(await summaryOf(page), web.run(vgashow, ['make', '--picture', path.basename(art),
    '--music', 'SONG.KSM', '-o', stem + '.show', '-o', stem + '.zip', '-o', stem + '.html'], folder));
  await page.click('#picture-clear');
  await page.evaluate(() => window.vgashowMaker.settled());

  // The bank alone, on the music's row with no tune asking for it: make's words for a file
  // that is no music.
  await drop([bank], '[data-part="music"]');
  const notMusic = require('child_process').spawnSync(vgashow, ['make', '--music', 'INSTS.DAT', '-o',
    'SHOW.show', '-o', 'SHOW.zip', '-o', 'SHOW.html'], { cwd: folder, encoding: 'utf8' });
  assert.strictEqual(notMusic.status, 2);
  assert.strictEqual(await summaryOf(page), notMusic.stdout + notMusic.stderr);

  // A bank past 1 MiB: named by its size, never read (a sparse file).
  await pick(path.join(large, 'SONG.KSM'), big);
  assert.strictEqual(await summaryOf(page), 'vgashow make: SONG.KSM: the tune\'s player needs ' +
                     'insts.dat beside it, and insts.dat is 1024 KB, larger than an instrument file is\n');
  assert.match(tooLarge.stderr, /and insts\.dat is 1024 KB, larger than an instrument file is/);
  // More files with the tune than its player reads: refused by their number.
  const many = [];
  for (let n = 0; n < 17; ++n) {
    many.push(path.join(large, `BANK${n}.DAT`));
    fs.copyFileSync(bank, many[n]);
  }
  await pick(path.join(large, 'SONG.KSM'), ...many);
  assert.strictEqual(await summaryOf(page), 'vgashow make: SONG.KSM: 17 files were given with ' +
                     'the tune; its player reads at most 16 beside it\n');
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

// The downloaded show page plays the made show.
async function downloadedPagePlays(browser, file) {
  const page = await web.openPage(browser, file);
  assert.strictEqual(await page.title(), 'ansilove');
  const frame = await web.pauseAt(page, kPromptSeconds);
  const shot = path.join(work, 'page-prompt.png');
  web.run(vgashow, ['--headless', '--quiet', '--show', path.join(native, name + '.show'),
                    '--press-enter-at', '60', '--screenshot-at', String(kPromptSeconds), shot]);
  const cells = web.differingCells(await web.canvasPixels(page), web.readPng(shot));
  assert.deepStrictEqual(cells, [], `the downloaded page's frame ${frame} differs in cells ${cells.slice(0, 20).join(' ')}`);
  await page.evaluate(() => window.vgashow.resume());
  await page.keyboard.press('Enter');
  await web.waitFor(page, 'the end of the show', () => window.vgashow.ended, undefined, 60000);
  assert.strictEqual(await page.evaluate(() => window.vgashow.exitCode), 0);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

(async () => {
  const browser = await web.launch([], downloads);
  try {
    const page = await makeAndCompare(browser);
    await downloadedPagePlays(browser, page);
    await dropped(browser);
    await trackerMusic(browser);
    await tuneWithBank(browser);
  } finally {
    await browser.close();
  }
  console.log('maker page test passed');
})().catch((error) => {
  console.error('FAIL:', error.message);
  process.exit(1);
});
