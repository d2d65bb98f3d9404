// Figures of the exported web page in Debian's Chromium (a benchmark, not a test): the page's
// size, the CPU that the page's renderer takes while the prompt bounces (Chromium's own
// performance metrics: process CPU time and main-thread task time per wall second), and the
// virtual seconds per wall second when the page runs unthrottled.
//   NODE_PATH=build/web-test/node_modules node bench/web_page_bench.js build/vgashow [SECONDS]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const web = require('../tests/web/browser');

const [vgashow, secondsArg] = process.argv.slice(2);
const kMeasureSeconds = Number(secondsArg || 10);
const kPromptSeconds = 9;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function metrics(session) {
  const { metrics: list } = await session.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vgashow-web-bench-'));
  const file = path.join(work, 'show.html');
  web.run(vgashow, ['--export-html', file]);
  const bytes = fs.statSync(file).size;
  console.log(`page size: ${bytes} bytes (${(bytes / 1024).toFixed(1)} KiB)`);

  const browser = await web.launch(['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await web.openPage(browser, file);
    await page.waitForFunction((s) => window.vgashow.seconds >= s, { timeout: 60000, polling: 100 },
                               kPromptSeconds);
    const session = await page.createCDPSession();
    await session.send('Performance.enable');
    const before = await metrics(session);
    const virtualBefore = await page.evaluate(() => window.vgashow.seconds);
    await sleep(kMeasureSeconds * 1000);
    const after = await metrics(session);
    const virtualAfter = await page.evaluate(() => window.vgashow.seconds);
    const wall = after.Timestamp - before.Timestamp;
    const share = (name) => (100 * (after[name] - before[name]) / wall).toFixed(1);
    console.log(`prompt bouncing, paced (${wall.toFixed(1)} s wall, ` +
                `${(virtualAfter - virtualBefore).toFixed(2)} s virtual, sound ` +
                `${(await page.evaluate(() => window.vgashow.sound.state))}): renderer process CPU ` +
                `${share('ProcessTime')} %, main thread tasks ${share('TaskDuration')} %, ` +
                `script ${share('ScriptDuration')} %`);

    await page.evaluate(() => window.vgashow.setUnthrottled(true));
    await sleep(1000);
    const start = await page.evaluate(() => [window.vgashow.seconds, performance.now()]);
    await sleep(kMeasureSeconds * 1000);
    const end = await page.evaluate(() => [window.vgashow.seconds, performance.now()]);
    const rate = (end[0] - start[0]) / ((end[1] - start[1]) / 1000);
    console.log(`unthrottled: ${rate.toFixed(1)} virtual seconds per second`);
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error('web page bench:', error.message);
  process.exit(1);
});
