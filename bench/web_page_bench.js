// Figures of the exported web page in Debian's Chromium (a benchmark, not a test): the page's
// size, the CPU the page takes while the prompt bounces, and the virtual seconds per wall
// second when the page runs unthrottled. The CPU is given twice: as Chromium's own performance
// metrics of the page's renderer (process CPU time and main-thread task time per wall second),
// and as the CPU seconds per second of every process of the browser (from /proc: renderer,
// GPU, browser, audio and utility processes), which is what the user's machine spends.
//
// With JSDOS=DIR (the dist folder of the js-dos package from npm: `npm install js-dos` puts it
// in node_modules/js-dos/dist), the same figures for js-dos running our VGASHOW.EXE with
// VGAFM.COM as a peer, served from a local server on 127.0.0.1, once with each of its picture
// back ends (canvas and WebGL): its size is every byte the server sent for the page. Sound plays
// unless NOSOUND=1 (then the pages wait for a gesture that does not come). PAGE=FILE measures
// that page (one exported by another build, to set beside this one) instead of the page this
// vgashow exports.
//   NODE_PATH=build/web-test/node_modules [JSDOS=DIR] [NOSOUND=1] [PAGE=FILE]
//       node bench/web_page_bench.js build/vgashow [SECONDS] [ROUNDS]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const web = require('../tests/web/browser');

const [vgashow, secondsArg, roundsArg] = process.argv.slice(2);
const kMeasureSeconds = Number(secondsArg || 10);
const kRounds = Number(roundsArg || 1);
const kPromptSeconds = 9;
// js-dos shows no clock of the program's: this much wall time after its canvas appears, the
// show is well inside the prompt (it reaches it 9 s after start at the program's pace).
const kJsdosPromptWallSeconds = 20;
const kTicks = Number(childProcess.execSync('getconf CLK_TCK').toString().trim());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function metrics(session) {
  const { metrics: list } = await session.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

// CPU seconds so far of process `root` and all its descendants, by process id.
function treeCpu(root) {
  const parents = new Map();
  const cpu = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let text;
    try {
      text = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch (e) {
      continue;
    }
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
    cpu.set(Number(name), (Number(fields[11]) + Number(fields[12])) / kTicks);
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  const result = new Map();
  for (const [pid, seconds] of cpu) if (inTree(pid)) result.set(pid, seconds);
  return result;
}

// CPU seconds per wall second of the browser's processes over `seconds` (processes that start
// or end within it count from their start or up to their last reading).
async function browserCpuPerSecond(browser, seconds) {
  const root = browser.process().pid;
  const before = treeCpu(root);
  const start = performance.now();
  await sleep(seconds * 1000);
  const after = treeCpu(root);
  const wall = (performance.now() - start) / 1000;
  let total = 0;
  for (const [pid, cpu] of after) total += cpu - (before.get(pid) || 0);
  return total / wall;
}

async function measureOurs(browser, file) {
  const page = await web.openPage(browser, file);
  await page.waitForFunction((s) => window.vgashow.seconds >= s, { timeout: 60000, polling: 100 },
                             kPromptSeconds);
  const session = await page.createCDPSession();
  await session.send('Performance.enable');
  const before = await metrics(session);
  const virtualBefore = await page.evaluate(() => window.vgashow.seconds);
  const all = await browserCpuPerSecond(browser, kMeasureSeconds);
  const after = await metrics(session);
  const virtualAfter = await page.evaluate(() => window.vgashow.seconds);
  const wall = after.Timestamp - before.Timestamp;
  const share = (name) => (after[name] - before[name]) / wall;
  const figures = {
    all, renderer: share('ProcessTime'), tasks: share('TaskDuration'),
    script: share('ScriptDuration'), virtual: virtualAfter - virtualBefore, wall,
    sound: await page.evaluate(() => window.vgashow.sound.state),
  };
  await page.evaluate(() => window.vgashow.setUnthrottled(true));
  await sleep(1000);
  const start = await page.evaluate(() => [window.vgashow.seconds, performance.now()]);
  await sleep(kMeasureSeconds * 1000);
  const end = await page.evaluate(() => [window.vgashow.seconds, performance.now()]);
  figures.unthrottled = (end[0] - start[0]) / ((end[1] - start[1]) / 1000);
  await page.close();
  return figures;
}

// A stored (uncompressed) zip of `files` ({ name: Buffer }), as js-dos takes a bundle.
function storedZip(files) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of Object.entries(files)) {
    const nameBytes = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(10, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(10, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// Serves js-dos's dist folder, a page that starts it with our show, and the show's bundle, on
// 127.0.0.1; counts the bytes sent.
function jsdosServer(jsdos, work) {
  web.run(vgashow, ['--export-exe', path.join(work, 'VGASHOW.EXE')]);
  const conf = '[sdl]\nautolock=false\n[dosbox]\nmachine=svga_s3\n[cpu]\ncycles=fixed 20000\n' +
               '[sblaster]\nsbtype=sb16\noplmode=auto\n[autoexec]\nmount c .\nc:\nVGAFM\nVGASHOW\n';
  const bundle = storedZip({
    '.jsdos/dosbox.conf': Buffer.from(conf),
    'VGASHOW.EXE': fs.readFileSync(path.join(work, 'VGASHOW.EXE')),
    'VGAFM.COM': fs.readFileSync(path.join(work, 'VGAFM.COM')),
  });
  const page = (backend) => `<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/js-dos.css"><script src="/js-dos.js"></script>
<style>html, body { margin: 0; height: 100%; background: #000; } #dos { width: 100%; height: 100%; }</style>
</head><body><div id="dos"></div><script>
window.jsdosProps = Dos(document.getElementById('dos'), {
  url: '/show.jsdos', pathPrefix: '/emulators/', autoStart: true, kiosk: true, noCloud: true,
  backend: 'dosbox', renderBackend: '${backend}', workerThread: true,
});
</script></body></html>`;
  const types = { '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
                  '.html': 'text/html', '.jsdos': 'application/zip' };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let body = null;
    if (url.pathname === '/canvas.html' || url.pathname === '/webgl.html') {
      body = Buffer.from(page(url.pathname.slice(1, -5)));
    } else if (url.pathname === '/show.jsdos') {
      body = bundle;
    } else {
      const file = path.join(jsdos, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
      if (file.startsWith(jsdos + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
        body = fs.readFileSync(file);
      }
    }
    if (body === null) {
      response.writeHead(404);
      response.end();
      return;
    }
    server.bytesSent += body.length;
    response.writeHead(200, { 'Content-Type': types[path.extname(url.pathname)] || 'application/octet-stream',
                              'Content-Length': body.length,
                              // js-dos's worker with shared memory wants an isolated page.
                              'Cross-Origin-Opener-Policy': 'same-origin',
                              'Cross-Origin-Embedder-Policy': 'require-corp' });
    response.end(body);
  });
  server.bytesSent = 0;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function measureJsdos(browser, server, backend) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  server.bytesSent = 0;
  await page.goto(`http://127.0.0.1:${server.address().port}/${backend}.html`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('canvas') !== null,
                             { timeout: 60000, polling: 100 });
  await sleep(kJsdosPromptWallSeconds * 1000);
  const bytes = server.bytesSent;
  const session = await page.createCDPSession();
  await session.send('Performance.enable');
  const before = await metrics(session);
  const all = await browserCpuPerSecond(browser, kMeasureSeconds);
  const after = await metrics(session);
  const wall = after.Timestamp - before.Timestamp;
  const share = (name) => (after[name] - before[name]) / wall;
  if (process.env.JSDOS_SCREENSHOT) {
    await page.screenshot({ path: `${process.env.JSDOS_SCREENSHOT}-${backend}.png` });
  }
  await page.close();
  return { all, renderer: share('ProcessTime'), tasks: share('TaskDuration'),
           script: share('ScriptDuration'), bytes };
}

const percent = (x) => (100 * x).toFixed(1) + ' %';

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vgashow-web-bench-'));
  let file = path.join(work, 'show.html');
  if (process.env.PAGE) {
    file = path.resolve(process.env.PAGE);
  } else {
    web.run(vgashow, ['--export-html', file]);
  }
  const bytes = fs.statSync(file).size;
  console.log(`page size: ${bytes} bytes (${(bytes / 1024).toFixed(1)} KiB)`);
  const jsdos = process.env.JSDOS ? path.resolve(process.env.JSDOS) : null;
  const server = jsdos ? await jsdosServer(jsdos, work) : null;
  const results = { vgashow: [], 'js-dos canvas': [], 'js-dos webgl': [] };
  try {
    for (let round = 0; round < kRounds; ++round) {
      // A fresh browser for each page, so that no process of another page is counted.
      const contenders = [['vgashow', null]];
      if (server) contenders.push(['js-dos canvas', 'canvas'], ['js-dos webgl', 'webgl']);
      const shift = round % contenders.length;
      for (const [name, backend] of [...contenders.slice(shift), ...contenders.slice(0, shift)]) {
        const sound = process.env.NOSOUND ? [] : ['--autoplay-policy=no-user-gesture-required'];
        const browser = await web.launch(backend === null ? sound
          : [...sound, '--use-angle=swiftshader', '--enable-unsafe-swiftshader']);
        try {
          const r = backend === null ? await measureOurs(browser, file)
                                     : await measureJsdos(browser, server, backend);
          results[name].push(r);
          let line = `  round ${round + 1}  ${name.padEnd(14)} all processes ${r.all.toFixed(3)} ` +
                     `CPU-s/s, renderer ${percent(r.renderer)}, main thread tasks ` +
                     `${percent(r.tasks)}, script ${percent(r.script)}`;
          if (backend === null) {
            line += ` (${r.wall.toFixed(1)} s wall, ${r.virtual.toFixed(2)} s virtual, sound ` +
                    `${r.sound}); unthrottled ${r.unthrottled.toFixed(1)} virtual s per s`;
          } else {
            line += `; ${r.bytes} bytes served`;
          }
          console.log(line);
        } finally {
          await browser.close();
        }
      }
    }
    console.log('medians:');
    const ours = results.vgashow;
    for (const [name, runs] of Object.entries(results)) {
      if (runs.length === 0) continue;
      let line = `  ${name.padEnd(14)} all processes ${median(runs.map((r) => r.all)).toFixed(3)} ` +
                 `CPU-s/s, renderer ${percent(median(runs.map((r) => r.renderer)))}`;
      if (name !== 'vgashow') {
        const ratios = runs.map((r, i) => ours[i].all / r.all);
        line += `; vgashow / ${name} ${median(ratios).toFixed(3)} (median of the rounds' ` +
                `ratios); size ${runs[0].bytes} bytes, vgashow / it ${(bytes / runs[0].bytes).toFixed(3)}`;
      } else {
        line += `; unthrottled ${median(runs.map((r) => r.unthrottled)).toFixed(1)} virtual s per s`;
      }
      console.log(line);
    }
  } finally {
    if (server) server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error('web page bench:', error.message);
  process.exit(1);
});
