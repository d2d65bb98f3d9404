// The exported web page in Chromium, against the command's own frames: the page plays the
// show (the built-in one, one made by `vgashow make` with its own font, music, closing line and
// title, a show file), scaled in whole steps with the nearest dot, its canvas matches `vgashow
// --headless --screenshot-at` cell by cell at the same virtual moment, Enter ends the prompt and
// the closing line runs, the show ends with exit code 0, the page's sound output gets the
// chip's sound, the page fetches nothing, and its licences view shows what it carries.
//   node page_test.js VGASHOW WORKDIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const web = require('./browser');

const [vgashow, work] = process.argv.slice(2);
const kPromptSeconds = 10;         // the prompt bounces

function headlessFrame(name, args, seconds) {
  const file = path.join(work, name + '.png');
  web.run(vgashow, ['--headless', '--quiet', ...args, '--screenshot-at', String(seconds), file]);
  return web.readPng(file);
}

async function compareAt(page, args, seconds, name) {
  const frame = await web.pauseAt(page, seconds);
  const canvas = await web.canvasPixels(page);
  const expected = headlessFrame(name, args, seconds);
  const cells = web.differingCells(canvas, expected);
  assert.deepStrictEqual(cells, [], `${name}: frame ${frame} differs from --screenshot-at ` +
                         `${seconds} in cells ${cells.slice(0, 20).join(' ')}`);
  return canvas;
}

// Plays the page's show through against the command's frames of `showArgs`: the prompt, then
// Enter, the closing line `closingAfter` seconds after Enter (it runs along the top row), and
// the end; with the sound started by a click on the hint.
async function playThrough(page, showArgs, name, closingAfter) {
  // Until a gesture the browser keeps the sound off and the page says how to start it; the
  // show runs meanwhile. A click on the hint starts the sound and nothing else.
  assert.strictEqual(await page.$eval('#sound', (b) => b.hidden), false, 'no "click for sound"');
  assert.strictEqual(await page.$eval('#sound', (b) => b.textContent), 'click for sound');
  await page.click('#sound');
  const soundRuns = await web.soundStarts(page);
  if (soundRuns) assert.strictEqual(await page.$eval('#sound', (b) => b.hidden), true, 'hint still shown');

  await compareAt(page, [...showArgs, '--press-enter-at', '60'], kPromptSeconds, name + '-prompt');
  // The chip's samples up to here, made in the page, are the command's to the bit.
  const digest = await page.evaluate(() => window.vgashow.soundDigest);
  const wav = path.join(work, name + '.wav');
  web.run(vgashow, ['--headless', '--quiet', ...showArgs, '--press-enter-at', '60', '--wav', wav]);
  assert.ok(digest.frames > 49716 * (kPromptSeconds - 1), `${digest.frames} frames of sound`);
  assert.deepStrictEqual(digest, web.wavDigest(wav, digest.first, digest.frames),
                         'the sound differs from --wav');
  await page.evaluate(() => window.vgashow.resume());

  // Enter: the page hands the key to the machine at a frame start, which the command's
  // --keys can name exactly; the page pauses at the closing line by itself, however slow the
  // test is to ask.
  await page.evaluate((s) => window.vgashow.pauseAfterEnter(s), closingAfter);
  await page.keyboard.press('Enter');
  await web.waitFor(page, 'Enter pressed and released at the machine',
                    () => window.vgashow.keysDelivered.some((k) => k.codes.includes(0x9c)));
  const delivered = await page.evaluate(() => window.vgashow.keysDelivered);
  // Puppeteer's Enter is the keypad's in Firefox (WebDriver's Enter key): E0h comes first.
  assert.deepStrictEqual(delivered[0].codes.filter((c) => c !== 0xe0)[0], 0x1c);
  const fps = await page.evaluate(() => window.vgashow.framesPerSecond);
  const enterAt = delivered[0].frame / fps;
  // The command gets the same codes at the same frame starts.
  const keys = delivered.flatMap((k) => k.codes.map((c) => `${c.toString(16).toUpperCase()}@${k.frame / fps}`));
  const closing = await compareAt(page, [...showArgs, '--keys', keys.join(',')],
                                  enterAt + closingAfter, name + '-closing-line');
  assert.ok(web.rowHasInk(closing, 1), 'no closing line on the top row');
  await page.evaluate(() => window.vgashow.resume());
  await web.waitFor(page, 'the end of the show', () => window.vgashow.ended);
  assert.strictEqual(await page.evaluate(() => window.vgashow.exitCode), 0);

  const sound = await page.evaluate(() => window.vgashow.sound);
  assert.strictEqual(sound.sampleRate, 49716);
  if (soundRuns) {
    assert.ok(sound.received > 49716 && sound.nonSilent > 0 && sound.peak > 1000,
              'the sound output got no sound: ' + JSON.stringify(sound));
  }
  const foreign = page.requests.filter((url) => !url.startsWith('file:') && !url.startsWith('data:'));
  assert.deepStrictEqual(foreign, [], 'the page fetched ' + foreign.join(' '));
  assert.deepStrictEqual(page.problems, []);
}

async function builtInShow(browser) {
  const file = path.join(work, 'show.html');
  web.run(vgashow, ['--export-html', file]);
  const page = await web.openPage(browser, file);
  assert.strictEqual(await page.title(), 'vgashow');
  const box = await page.$eval('#screen', (c) => {
    const r = c.getBoundingClientRect();
    return { width: r.width, height: r.height };
  });
  assert.ok(Math.abs(box.width / box.height - 4 / 3) < 0.01, `canvas is ${box.width}x${box.height}`);
  // The frame in whole steps of 720x540 where the window holds one, else as large as it fits;
  // each dot the nearest frame dot.
  assert.strictEqual(await page.$eval('#screen', (c) => getComputedStyle(c).imageRendering),
                     'pixelated');
  for (const [width, height, want] of [[1024, 768, [720, 540]], [1600, 1250, [1440, 1080]],
                                       [2200, 1700, [2160, 1620]], [600, 400, [533.33, 400]]]) {
    await page.setViewport({ width, height });
    await page.waitForFunction((w) => Math.abs(
        document.getElementById('screen').getBoundingClientRect().width - w) < 0.5, {}, want[0])
        .catch(() => {});
    const size = await page.$eval('#screen', (c) => {
      const r = c.getBoundingClientRect();
      return [r.width, r.height];
    });
    assert.ok(Math.abs(size[0] - want[0]) < 0.5 && Math.abs(size[1] - want[1]) < 0.5,
              `in ${width}x${height} the canvas is ${size.join('x')}, not ${want.join('x')}`);
  }
  await page.setViewport({ width: 1024, height: 768 });

  await playThrough(page, [], 'builtin', 1.3);
  await page.close();
}

// A show of its own from vgashow make: ANSI art with a SAUCE title, a font, MIDI music and a
// closing line, on another machine; its page against its show file.
async function madeShow(browser) {
  const art = path.join(work, 'art.ans');
  const rows = [];
  for (let row = 0; row < 24; ++row) {
    rows.push(`\x1b[1;${31 + row % 7};4${row % 8}m` + `row ${row + 1} of our own art `.repeat(3) +
              '\x1b[0m\r\n');
  }
  fs.writeFileSync(art, Buffer.concat([Buffer.from(rows.join(''), 'latin1'), web.sauce('Made <here>')]));
  const music = path.join(work, 'tune.mid');
  fs.writeFileSync(music, web.midi());
  const font = '/usr/share/fonts/X11/misc/ter-u14b_ibm437.pcf.gz';
  const show = path.join(work, 'made.show');
  const file = path.join(work, 'made.html');
  web.run(vgashow, ['make', '--quiet', '--picture', art, '--font', font, '--music', music,
                    '--closing', 'A closing line of the made show', '--profile', 'pentium',
                    '-o', show, '-o', file]);
  const page = await web.openPage(browser, file);
  assert.strictEqual(await page.title(), 'Made <here>');
  await playThrough(page, ['--show', show, '--profile', 'pentium'], 'made', 0.25);
  await page.close();
}

// A show file of other settings, with its file name as the title, on the machine the command
// line chose.
async function otherShow(browser) {
  const show = path.join(work, 'white <flash> & "quotes".bin');
  const file = path.join(work, 'other.html');
  web.run(vgashow, ['--export-payload', show, '--settings', '06,02,06,0C,01']);
  const machine = ['--profile', '286', '--opl', 'fast', '--fm-interrupt', '0x85'];
  web.run(vgashow, ['--export-html', file, '--show', show, ...machine]);
  assert.ok(fs.readFileSync(file, 'utf8').includes(
      '<title>white &lt;flash&gt; &amp; &quot;quotes&quot;</title>'));
  const page = await web.openPage(browser, file);
  assert.strictEqual(await page.title(), 'white <flash> & "quotes"');
  await compareAt(page, ['--show', show, ...machine, '--press-enter-at', '60'], kPromptSeconds,
                  'other-prompt');
  await page.evaluate(() => window.vgashow.resume());

  // The fullscreen button and Alt+Enter switch fullscreen; neither reaches the machine
  // (nor does the Enter that would activate the button, had the click left the focus there).
  await page.click('#fullscreen');
  await web.waitFor(page, 'fullscreen', () => document.fullscreenElement !== null);
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
  await web.waitFor(page, 'the end of fullscreen', () => document.fullscreenElement === null);
  assert.deepStrictEqual(await page.evaluate(() => window.vgashow.keysDelivered), []);

  await page.keyboard.press('Enter');
  await web.waitFor(page, 'the end of the show', () => window.vgashow.ended);
  assert.strictEqual(await page.evaluate(() => window.vgashow.exitCode), 0);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

// The "licences" button opens the notices of what the page carries inside the page: the OPL
// core with its licence and that licence's text, the source offer with the version and
// revision of the vgashow that wrote the page. Enter (on its close button) and Escape close
// it, and no key pressed there reaches the show.
async function licencesView(browser) {
  const page = await web.openPage(browser, path.join(work, 'show.html'));
  assert.strictEqual(await page.$eval('#licences', (b) => b.textContent), 'licences');
  await page.click('#licences');
  await web.waitFor(page, 'the licences view', () => {
    const view = document.getElementById('licences-view');
    return view && view.open && view.querySelector('pre').textContent.length > 0;
  });
  const text = await page.$eval('#licences-view pre', (pre) => pre.textContent);
  const nuked = text.indexOf('Nuked OPL3');
  assert.ok(nuked >= 0, 'the view does not list the Nuked OPL3 core:\n' + text.slice(0, 400));
  const entry = text.slice(nuked, text.indexOf('\n', text.indexOf('Licence:', nuked)));
  assert.ok(entry.includes('Alexey Khokholov') &&
            entry.includes('GNU Lesser General Public License 2.1 or later'),
            'the Nuked OPL3 entry: ' + entry);
  for (const part of ['Terminus Font', 'SIL Open Font License 1.1', 'GENMIDI', 'Emscripten',
                      "libansilove's IBM VGA font", 'Frederic Cambus',
                      'GNU LESSER GENERAL PUBLIC LICENSE', 'Version 2.1, February 1999',
                      'Redistribution and use in source and binary forms']) {
    assert.ok(text.includes(part), `the view lacks "${part}"`);
  }
  const version = web.run(vgashow, ['--version']).toString().trim();  // vgashow V (revision R)
  const [, number, revision] = /^vgashow (\S+) \(revision (\S+)\)$/.exec(version);
  assert.ok(text.includes(`vgashow ${number}, revision ${revision}`),
            `the source offer does not name ${version}`);
  const box = await page.$eval('#licences-view', (v) => {
    const r = v.getBoundingClientRect();
    return { width: r.width, height: r.height };
  });
  assert.ok(box.width > 300 && box.height > 200, `the view is ${box.width}x${box.height}`);

  // Enter on its close button (where the focus is) closes it; Escape does too.
  await page.keyboard.press('Enter');
  await web.waitFor(page, 'Enter to close the view',
                    () => !document.getElementById('licences-view').open);
  await page.click('#licences');
  await web.waitFor(page, 'the view again', () => document.getElementById('licences-view').open);
  await page.keyboard.press('Escape');
  await web.waitFor(page, 'Escape to close the view',
                    () => !document.getElementById('licences-view').open);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepStrictEqual(await page.evaluate(() => window.vgashow.keysDelivered), [],
                         'a key in the licences view reached the show');
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

// A click on the picture, or a tap on a touch screen, ends the prompt.
async function pointerEndsPrompt(browser, touch) {
  const page = await web.openPage(browser, path.join(work, 'show.html'));
  if (touch) await page.setViewport({ width: 800, height: 600, hasTouch: true, isMobile: true });
  await web.waitFor(page, 'the prompt', (s) => window.vgashow.seconds >= s, kPromptSeconds, 60000);
  if (touch) {
    await page.touchscreen.tap(400, 300);
  } else {
    await page.click('#screen');
  }
  await web.waitFor(page, 'the end of the show', () => window.vgashow.ended);
  assert.strictEqual(await page.evaluate(() => window.vgashow.exitCode), 0);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

(async () => {
  const browser = await web.launch();
  try {
    await builtInShow(browser);
    await licencesView(browser);
    await madeShow(browser);
    await otherShow(browser);
    await pointerEndsPrompt(browser, false);
    await pointerEndsPrompt(browser, true);
  } finally {
    await browser.close();
  }
  console.log('web page test passed');
})().catch((error) => {
  console.error('FAIL:', error.message);
  process.exit(1);
});
