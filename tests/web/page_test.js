// The exported web page in Chromium, against the command's own frames: the page plays the
// show, its canvas matches `vgashow --headless --screenshot-at` cell by cell at the same
// virtual moment, Enter ends the prompt and the closing line runs, the show ends with exit
// code 0, the audio worklet gets the chip's sound, and the page fetches nothing.
//   node page_test.js VGASHOW WORKDIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const web = require('./browser');

const [vgashow, work] = process.argv.slice(2);
const kPromptSeconds = 10;         // the prompt bounces
const kClosingLineSeconds = 1.3;   // after Enter: the closing line runs along the top row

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

  // Until a gesture the browser keeps the sound off and the page says how to start it; the
  // show runs meanwhile. A click on the hint starts the sound and nothing else.
  assert.strictEqual(await page.$eval('#sound', (b) => b.hidden), false, 'no "click for sound"');
  assert.strictEqual(await page.$eval('#sound', (b) => b.textContent), 'click for sound');
  await page.click('#sound');
  await web.waitFor(page, 'the sound to run', () => window.vgashow.sound.state === 'running');
  assert.strictEqual(await page.$eval('#sound', (b) => b.hidden), true, 'hint still shown');

  await compareAt(page, ['--press-enter-at', '60'], kPromptSeconds, 'prompt');
  await page.evaluate(() => window.vgashow.resume());

  // The fullscreen button and Alt+Enter switch fullscreen; neither reaches the machine.
  await page.click('#fullscreen');
  await web.waitFor(page, 'fullscreen', () => document.fullscreenElement !== null);
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
  await web.waitFor(page, 'the end of fullscreen', () => document.fullscreenElement === null);
  assert.deepStrictEqual(await page.evaluate(() => window.vgashow.keysDelivered), []);

  // Enter: the page hands the key to the machine at a frame start, which the command's
  // --keys can name exactly.
  await page.keyboard.press('Enter');
  await web.waitFor(page, 'Enter at the machine', () => window.vgashow.keysDelivered.length > 0);
  const delivered = await page.evaluate(() => window.vgashow.keysDelivered[0]);
  assert.deepStrictEqual(delivered.codes.slice(0, 1), [0x1c]);
  const fps = await page.evaluate(() => window.vgashow.framesPerSecond);
  const enterAt = delivered.frame / fps;
  const releases = await page.evaluate(() => window.vgashow.keysDelivered);
  const releaseFrame = releases.find((k) => k.codes.includes(0x9c)).frame;
  const keys = `1C@${enterAt},9C@${releaseFrame / fps}`;
  const closing = await compareAt(page, ['--keys', keys], enterAt + kClosingLineSeconds,
                                  'closing-line');
  assert.ok(web.rowHasInk(closing, 1), 'no closing line on the top row');
  await page.evaluate(() => window.vgashow.resume());
  await web.waitFor(page, 'the end of the show', () => window.vgashow.ended);
  assert.strictEqual(await page.evaluate(() => window.vgashow.exitCode), 0);

  const sound = await page.evaluate(() => window.vgashow.sound);
  assert.strictEqual(sound.sampleRate, 49716);
  assert.ok(sound.received > 49716 && sound.nonSilent > 0 && sound.peak > 1000,
            'the worklet got no sound: ' + JSON.stringify(sound));
  const foreign = page.requests.filter((url) => !url.startsWith('file:') && !url.startsWith('data:'));
  assert.deepStrictEqual(foreign, [], 'the page fetched ' + foreign.join(' '));
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

// A show file of other settings, with its file name as the title; a click on the picture
// ends the prompt.
async function otherShow(browser) {
  const show = path.join(work, 'white <flash> & "quotes".bin');
  const file = path.join(work, 'other.html');
  web.run(vgashow, ['--export-payload', show, '--settings', '06,02,06,0C,01']);
  web.run(vgashow, ['--export-html', file, '--show', show]);
  assert.ok(fs.readFileSync(file, 'utf8').includes(
      '<title>white &lt;flash&gt; &amp; &quot;quotes&quot;</title>'));
  const page = await web.openPage(browser, file);
  assert.strictEqual(await page.title(), 'white <flash> & "quotes"');
  await compareAt(page, ['--show', show, '--press-enter-at', '60'], kPromptSeconds, 'other-prompt');
  await page.evaluate(() => window.vgashow.resume());
  await page.click('#screen');
  await web.waitFor(page, 'the end of the show', () => window.vgashow.ended);
  assert.strictEqual(await page.evaluate(() => window.vgashow.exitCode), 0);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

// A tap on a touch screen ends the prompt too.
async function tap(browser) {
  const file = path.join(work, 'show.html');
  const page = await web.openPage(browser, file);
  await page.setViewport({ width: 800, height: 600, hasTouch: true, isMobile: true });
  await web.waitFor(page, 'the prompt', (s) => window.vgashow.seconds >= s, kPromptSeconds, 60000);
  await page.touchscreen.tap(400, 300);
  await web.waitFor(page, 'the end of the show', () => window.vgashow.ended);
  assert.strictEqual(await page.evaluate(() => window.vgashow.exitCode), 0);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
}

(async () => {
  const browser = await web.launch();
  try {
    await builtInShow(browser);
    await otherShow(browser);
    await tap(browser);
  } finally {
    await browser.close();
  }
  console.log('web page test passed');
})().catch((error) => {
  console.error('FAIL:', error.message);
  process.exit(1);
});
