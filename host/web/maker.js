// The maker page: `vgashow make` on the files an artist picks or drops, run by the command's own
// code in the module (maker_main.cpp), with its summary, warnings and errors as the command
// gives them, the made show played at once (page.js) and the files it writes offered as
// downloads. `window.vgashowMaker.make` is the same call for tests and for sites that embed the
// page.
(() => {
  'use strict';

  const kResources = [['show-page', 0], ['program', 1], ['driver', 2], ['bank', 3]];
  const kMachine = { profile: '486', fmDriver: true, fmInterrupt: 0x80, opl: 'nuked' };
  const kTuneAsked = -1;  // vgashow_make: a tracker tune is to be played first
  // A tracker tune's player reads at most this many files beside it, each of at most this size.
  const kMostBanks = 16;
  const kLargestBank = 1 << 20;
  const $ = (id) => document.getElementById(id);

  let module = null;
  let player = null;      // the show page's own player (page.js), once it runs here
  let collecting = null;  // what the running make reports

  function decodeBase64(text) {
    const binary = atob(text.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Bytes the page carries gzip-compressed, inflated by the browser.
  async function inflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // The module with the page's resources handed over; again after a failure inside it.
  const resources = [];
  async function startModule(wasmBinary) {
    const instance = await createVgashowMakerModule({ wasmBinary });
    instance.vgashowMaker = {
      result(status, report, error) { Object.assign(collecting, { status, report, error }); },
      file(name, bytes) { collecting.files[name] = bytes; },
      show(payload, closing) { collecting.show = { payload, closing }; },
    };
    for (const [id, kind, bytes] of resources) {
      instance.HEAPU8.set(bytes, instance._vgashow_resource_buffer(bytes.length));
      if (!instance._vgashow_take_resource(kind)) throw new Error('the page\'s ' + id + ' is damaged');
    }
    return instance;
  }

  const started = (async () => {
    if (!window.DecompressionStream) {
      throw new Error('this browser is too old for the maker (it has no DecompressionStream)');
    }
    const code = $('maker-code');
    const wasmBinary = await inflate(decodeBase64(code.textContent));
    code.textContent = '';
    tunePlayer.wasmBinary = wasmBinary;
    for (const [id, kind] of kResources) {
      const element = $(id);
      resources.push([id, kind, decodeBase64(element.textContent)]);
      element.textContent = '';
    }
    module = await startModule(wasmBinary);
    return module;
  })();

  // The made show plays on the show page's own machine, player and sound: its module and page
  // script, taken from the show page that the maker carries for NAME.html,
  // run in this page (the script finds its canvas and buttons here by their ids).
  const playerStarted = started.then(() => {
    const at = module._vgashow_show_page();
    const text = new TextDecoder().decode(
      module.HEAPU8.subarray(at, at + module._vgashow_show_page_size()));
    const showPage = new DOMParser().parseFromString(text, 'text/html');
    for (const id of ['machine-code']) {
      const element = document.createElement('script');
      element.id = id;
      element.type = 'text/plain';
      element.textContent = showPage.getElementById(id).textContent;
      document.body.append(element);
    }
    // Indirect eval: the scripts run at the top level, as the show page's own elements do.
    const run = eval;
    run(showPage.getElementById('module').textContent);
    run(showPage.getElementById('page-script').textContent);
    player = window.vgashowPlayer;
    return player.ready;
  }).then(() => player);

  // Tracker tunes are played by libadplug in a second instance of the module, in a Worker of its
  // own: a damaged file that crashes the player (a trap or an abort in the WebAssembly) takes
  // that instance down and not the page, and one that keeps the player busy past the command's
  // time is stopped (maker_tunes.h). A Worker that failed is replaced by a new one.
  const kWorkerScript = `
    'use strict';
    // Each tune gets an instance of its own, so that a player that wrote where it should not
    // leaves nothing behind for the next; the code is compiled once.
    let compiled = null;
    onmessage = async ({ data }) => {
      try {
        if (!compiled) compiled = WebAssembly.compile(data.wasmBinary);
        const code = await compiled;
        const module = await createVgashowMakerModule({
          // What the players print of the files they read is not make's to say.
          print() {},
          printErr() {},
          instantiateWasm(imports, receive) {
            WebAssembly.instantiate(code, imports).then((instance) => receive(instance, code));
            return {};
          },
        });
        for (const file of data.given) {
          const at = module.ccall('vgashow_given_file', 'number', ['string', 'number', 'number'],
                                  [file.name, file.size, file.bytes.length]);
          module.HEAPU8.set(file.bytes, at);
        }
        module.HEAPU8.set(data.bytes, module._vgashow_tune_buffer(data.bytes.length));
        const size = module.ccall('vgashow_play_tune', 'number', ['string', 'number'],
                                  [data.name, data.seconds]);
        const at = module._vgashow_tune_answer();
        postMessage({ answer: module.HEAPU8.slice(at, at + size) });
      } catch (e) {
        postMessage({ failed: String((e && e.message) || e) });
      }
    };`;
  const tunePlayer = { wasmBinary: null, worker: null, url: null, played: 0, failed: 0 };

  // Plays the tune the last make asked for; resolves to [kind, answer] for the module's
  // vgashow_take_tune_outcome: 0 and what it came to, 1 when the player failed, 2 when it was
  // still busy after the command's time.
  function playTune() {
    const at = module._vgashow_asked_tune();
    const job = {
      bytes: module.HEAPU8.slice(at, at + module._vgashow_asked_tune_size()),
      name: module.UTF8ToString(module._vgashow_asked_tune_name()),
      seconds: module._vgashow_asked_tune_seconds(),
      given: [],
    };
    for (let i = 0; i < module._vgashow_asked_given_count(); ++i) {
      const from = module._vgashow_asked_given(i);
      job.given.push({
        name: module.UTF8ToString(module._vgashow_asked_given_name(i)),
        size: module._vgashow_asked_given_size(i),
        bytes: module.HEAPU8.slice(from, from + module._vgashow_asked_given_bytes(i)),
      });
    }
    if (!tunePlayer.worker) {
      if (!tunePlayer.url) {
        const source = $('maker-module').textContent + '\n' + kWorkerScript;
        tunePlayer.url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      }
      tunePlayer.worker = new Worker(tunePlayer.url);
      job.wasmBinary = tunePlayer.wasmBinary;  // a new Worker starts its instance with it
    }
    const worker = tunePlayer.worker;
    ++tunePlayer.played;
    return new Promise((resolve) => {
      let timer = 0;
      const done = (kind, answer) => {
        clearTimeout(timer);
        worker.onmessage = worker.onerror = null;
        if (kind !== 0) {
          ++tunePlayer.failed;
          worker.terminate();
          if (tunePlayer.worker === worker) tunePlayer.worker = null;
        }
        resolve([kind, answer]);
      };
      worker.onmessage = ({ data }) => (data.failed ? done(1) : done(0, data.answer));
      worker.onerror = (event) => {
        event.preventDefault();
        done(1);
      };
      timer = setTimeout(() => done(2), module._vgashow_recording_seconds() * 1000);
      worker.postMessage(job);
    });
  }

  // A file's name as the command sees it in its folder: no folders, nothing hidden behind it.
  function fileName(name) {
    const base = String(name || '').split(/[/\\]/).pop();
    return base === '' || base === '.' || base === '..' ? 'file' : base;
  }

  // Runs `vgashow make` with `args` (the words after "make") on the files given as
  // {name, bytes: Uint8Array}, the music with the files its player may read beside it as
  // `banks` ({name, bytes}, or {name, size} alone for one past kLargestBank, never read):
  // resolves to {status, summary, files: {NAME: Uint8Array}}, the
  // exit status, the words the command gives (standard output, then standard error) and every
  // file it would write; `show` is the made show ({payload, closing}) when it was made.
  async function makeNow({ picture = null, font = null, music = null, args = [] } = {}, onTune) {
    await started;
    const words = [];
    const taken = new Set();
    for (const [option, file] of [['--picture', picture], ['--font', font], ['--music', music]]) {
      if (!file) continue;
      const name = fileName(file.name);
      if (taken.has(name)) {
        return { status: 2, summary: 'vgashow make: two of the files are named ' + name + '\n',
                 files: {} };
      }
      taken.add(name);
      const bytes = file.bytes instanceof Uint8Array ? file.bytes : new Uint8Array(file.bytes);
      const at = module.ccall('vgashow_input_buffer', 'number', ['string', 'number'],
                              [name, bytes.length]);
      module.HEAPU8.set(bytes, at);
      words.push(option, name);
    }
    const banks = (music && music.banks) || [];
    if (banks.length > kMostBanks) {
      return { status: 2, files: {}, summary: `vgashow make: ${fileName(music.name)}: ` +
               `${banks.length} files were given with the tune; its player reads at most ` +
               `${kMostBanks} beside it\n` };
    }
    for (const bank of banks) {
      const bytes = bank.bytes ? new Uint8Array(bank.bytes) : new Uint8Array(0);
      const size = bank.bytes ? bytes.length : Number(bank.size);
      const at = module.ccall('vgashow_given_file', 'number', ['string', 'number', 'number'],
                              [fileName(bank.name), size, size > kLargestBank ? 0 : bytes.length]);
      if (size <= kLargestBank) module.HEAPU8.set(bytes, at);
    }
    for (const word of args) words.push(String(word));
    const encoder = new TextEncoder();
    const encoded = words.map((word) => encoder.encode(word));
    if (encoded.some((bytes) => bytes.includes(0))) {
      return { status: 2, summary: 'vgashow make: an argument holds a NUL character\n', files: {} };
    }
    const size = encoded.reduce((sum, bytes) => sum + bytes.length + 1, 0);
    let at = module._vgashow_arguments_buffer(size);
    for (const bytes of encoded) {
      module.HEAPU8.set(bytes, at);
      at += bytes.length;
      module.HEAPU8[at++] = 0;
    }
    let made = null;
    // A tracker tune is played first (at most once a make: its outcome is kept), then the make
    // is made again on the same files.
    for (let round = 0; round < 3; ++round) {
      made = { status: null, report: '', error: '', files: {}, show: null };
      collecting = made;
      let status;
      try {
        status = module._vgashow_make(words.length);
      } catch (e) {
        // A fault inside the module (a trap, an abort) leaves it unusable: a new one takes its
        // place for the next make.
        module = await startModule(tunePlayer.wasmBinary);
        return { status: 1, files: {}, summary: 'vgashow make: the page\'s make failed inside its ' +
                 `WebAssembly (${String((e && e.message) || e)}); it was started afresh\n` };
      } finally {
        collecting = null;
      }
      if (status !== kTuneAsked) break;
      if (round === 2) {  // the outcome is kept: a third ask cannot be
        return { status: 1, files: {},
                 summary: 'vgashow make: the page could not play the tracker tune\n' };
      }
      if (onTune) onTune(module.UTF8ToString(module._vgashow_asked_tune_name()));
      const [kind, answer] = await playTune();
      if (answer) module.HEAPU8.set(answer, module._vgashow_tune_buffer(answer.length));
      module._vgashow_take_tune_outcome(kind);
    }
    const result = { status: made.status, summary: made.report + made.error, files: made.files };
    if (made.show) Object.defineProperty(result, 'show', { value: made.show });
    return result;
  }

  // One make at a time: a make waiting for its tune keeps its files in the module.
  let queue = Promise.resolve();
  function make(request, onTune) {
    const run = queue.then(() => makeNow(request, onTune));
    queue = run.catch(() => {});
    return run;
  }

  // For tests: how many makes the page's controls ran and how many shows the page started (its
  // previews and recordings), and a promise of the moment no make is under way.
  const progress = { made: 0, previews: 0 };
  // Records the made show as `vgashow --record NAME.gif` does (every frame of the whole show,
  // run as fast as the browser allows, Enter pressed on its own after the prompt), with the GIF
  // writer of the module; resolves to {name, bytes, frames, seconds} (frames of the machine,
  // wall-clock seconds), or null when no show is made.
  async function recordGif() {
    if (!lastShow) return null;
    const shown = await playerStarted;
    const name = lastName + '.gif';
    const at = module._vgashow_gif_start();
    if (!at) throw new Error('the GIF could not be started');
    let frames = 0;
    let failed = false;
    const started = performance.now();
    ++progress.previews;
    const code = await shown.play(lastShow.payload, lastShow.closing, kMachine, {
      unthrottled: true,
      enterAfterPrompt: true,
      recordFrame(rgb) {
        module.HEAPU8.set(rgb, at);
        if (!module._vgashow_gif_frame()) failed = true;
        ++frames;
      },
    });
    const made = { status: 0, report: '', error: '', files: {}, show: null };
    collecting = made;
    try {
      if (!module.ccall('vgashow_gif_finish', 'number', ['string'], [name])) failed = true;
    } finally {
      collecting = null;
    }
    if (code === -2) return null;  // another show took its place
    if (failed || !made.files[name]) throw new Error('the GIF could not be written');
    return { name, bytes: made.files[name], frames, seconds: (performance.now() - started) / 1000 };
  }

  // Records the made show as it plays, picture and sound, with the browser's MediaRecorder as
  // WebM: from power-on to its end, in real time, Enter pressed on its own after the prompt as
  // in the GIF. Resolves to {name, bytes, seconds}, or null when no show is made or another took
  // its place.
  async function recordWebm() {
    if (!lastShow) return null;
    if (!window.MediaRecorder) throw new Error('this browser cannot record (no MediaRecorder)');
    const shown = await playerStarted;
    const name = lastName + '.webm';
    const stream = $('screen').captureStream();
    const sound = shown.soundStream();
    if (sound) for (const track of sound.stream.getAudioTracks()) stream.addTrack(track);
    // A type that names a sound codec makes Firefox wait for sound that never comes when there
    // is none (its sound did not start): the codecs named are those of the tracks there are.
    const types = sound ? ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus']
      : ['video/webm;codecs=vp9', 'video/webm;codecs=vp8'];
    const type = [...types, 'video/webm'].find((t) => MediaRecorder.isTypeSupported(t));
    if (!type) throw new Error('this browser cannot record WebM');
    const recorder = new MediaRecorder(stream, { mimeType: type });
    const chunks = [];
    recorder.ondataavailable = (event) => { if (event.data.size > 0) chunks.push(event.data); };
    const stopped = new Promise((resolve, reject) => {
      recorder.onstop = resolve;
      recorder.onerror = (event) => reject(event.error || new Error('the recording failed'));
    });
    const started = performance.now();
    recorder.start(1000);
    ++progress.previews;
    const code = await shown.play(lastShow.payload, lastShow.closing, kMachine,
                                  { enterAfterPrompt: true });
    if (recorder.state !== 'inactive') recorder.stop();
    // A browser that never finishes (it took no frame) is not waited for without end.
    let timer = 0;
    await Promise.race([stopped, new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('the browser did not finish the recording')), 10000);
    })]).finally(() => clearTimeout(timer));
    if (sound) sound.end();
    for (const track of stream.getTracks()) track.stop();
    if (code === -2) return null;
    const bytes = new Uint8Array(await new Blob(chunks, { type }).arrayBuffer());
    return { name, bytes, seconds: (performance.now() - started) / 1000, sound: !!sound };
  }

  window.vgashowMaker = {
    make: (request) => make(request), recordGif, recordWebm, ready: started, player: playerStarted,
    // For tests: how many tunes the Worker played, and how many of them failed it.
    get tunes() { return { played: tunePlayer.played, failed: tunePlayer.failed }; },
    get made() { return progress.made; },
    get previews() { return progress.previews; },
    settled() { return making.then(() => progress.made); },
  };

  // --- The page. ---

  const parts = { picture: null, font: null, music: null };
  const summary = $('summary');
  const downloads = $('downloads');
  const restartButton = $('restart');
  const gifButton = $('record-gif');
  const webmButton = $('record-webm');
  let lastShow = null;
  let lastName = 'SHOW';
  let urls = [];
  let making = Promise.resolve();
  let pending = false;

  function fillChoices(select, names) {
    select.add(new Option('as built in', ''));
    for (const name of names) select.add(new Option(name, name));
  }

  function showName() {
    const typed = $('name').value.trim();
    if (typed) return typed;
    if (parts.picture) {
      const stem = parts.picture.name.replace(/\.[^.]*$/, '');
      if (stem) return stem.toUpperCase();
    }
    return 'SHOW';
  }

  // The command's words for what the page's controls say.
  function commandWords() {
    const args = [];
    const value = (id) => $(id).value.trim();
    if (value('rows')) args.push('--rows', value('rows'));
    if (value('columns')) args.push('--columns', value('columns'));
    if (value('ice')) args.push('--ice', value('ice'));
    if (value('font-fit')) args.push('--font-fit', value('font-fit'));
    if (value('font-enabled')) args.push('--font-enabled', value('font-enabled'));
    if ($('no-music').checked) args.push('--no-music');
    if (value('music-seconds')) args.push('--music-seconds', value('music-seconds'));
    if ($('closing').value !== '') args.push('--closing', $('closing').value);
    if (value('opening')) args.push('--opening', value('opening'));
    if (value('entry')) args.push('--entry', value('entry'));
    if (value('closing-effect')) args.push('--closing-effect', value('closing-effect'));
    if (value('prompt-row')) args.push('--prompt-row', value('prompt-row'));
    const name = showName();
    args.push('-o', name + '.show', '-o', name + '.zip', '-o', name + '.html');
    return args;
  }

  function quote(word) {
    return /^[\w@%+=:,./-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
  }

  function addDownload(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    urls.push(url);
    const link = document.createElement('a');
    link.className = 'download';
    link.href = url;
    link.download = name;
    link.textContent = 'download ' + name;
    downloads.append(link);
  }

  function offerDownloads(files) {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    downloads.textContent = '';
    for (const [name, bytes] of Object.entries(files)) addDownload(name, bytes);
  }

  async function remake() {
    const args = commandWords();
    const request = { ...parts, args };
    const shown = ['vgashow', 'make'];
    if (parts.picture) shown.push('--picture', fileName(parts.picture.name));
    if (parts.font) shown.push('--font', fileName(parts.font.name));
    if ($('no-music').checked) {
      request.music = null;
    } else if (parts.music) {
      shown.push('--music', fileName(parts.music.name));
    }
    $('command').textContent = shown.concat(args).map(quote).join(' ');
    const tooLarge = ['picture', 'font', 'music'].map((p) => request[p]).find((p) => p && p.tooLarge);
    const result = tooLarge ? { status: 2, summary: tooLarge.tooLarge } : await make(request, (tune) => {
      summary.textContent = `playing ${tune} with the tracker player…`;
      summary.classList.remove('failed');
    });
    ++progress.made;
    const needs = result.status !== 0 && request.music &&
      /: the tune's player needs (.+?) beside it/.exec(result.summary);
    wanted = needs ? needs[1] : null;
    summary.textContent = result.summary;
    summary.classList.toggle('failed', result.status !== 0);
    if (result.status !== 0 || !result.show) {
      offerDownloads({});
      lastShow = null;
      restartButton.disabled = true;
      gifButton.disabled = webmButton.disabled = true;
      (await playerStarted).stop();
      return;
    }
    offerDownloads(result.files);
    lastShow = result.show;
    lastName = showName();
    restartButton.disabled = false;
    gifButton.disabled = webmButton.disabled = false;
    ++progress.previews;
    (await playerStarted).play(lastShow.payload, lastShow.closing, kMachine);
  }

  // Makes again once the make under way is done; changes made meanwhile make one more.
  function scheduleMake() {
    if (pending) return;
    pending = true;
    making = making.then(() => {
      pending = false;
      return remake();
    }).catch((e) => { summary.textContent = 'The page failed: ' + e; });
  }

  // Which part a file is: told by its content where it is plain, else by its extension.
  function partOf(name, bytes) {
    const starts = (text) => text.split('').every((c, i) => bytes[i] === c.charCodeAt(0));
    if (starts('MThd') || starts('CTMF') || starts('RAD by REALiTY!!') || starts('DBRAWOPL') ||
        starts('_A2module_') || starts('Vgm ')) {
      return 'music';
    }
    if (starts('XBIN')) return 'picture';
    if ((bytes[0] === 0x36 && bytes[1] === 0x04) || starts('\x72\xb5\x4a\x86') ||
        starts('STARTFONT') || starts('\x01fcp') || (bytes[0] === 0x1f && bytes[1] === 0x8b)) {
      return 'font';
    }
    const extension = (name.match(/\.([^.]*)$/) || ['', ''])[1].toLowerCase();
    // MIDI, CMF and the tracker formats libadplug reads.
    if (['mid', 'midi', 'rmi', 'a2m', 'adl', 'adlib', 'agd', 'amd', 'bam', 'bmf', 'cff', 'cmf',
         'd00', 'dfm', 'dmo', 'dro', 'dtm', 'got', 'ha2', 'hsc', 'hsp', 'hsq', 'imf', 'ims', 'jbm',
         'ksm', 'laa', 'lds', 'm', 'mad', 'mdi', 'mkj', 'msc', 'mtk', 'mus', 'rac', 'rad', 'raw',
         'rix', 'rol', 's3m', 'sa2', 'sat', 'sci', 'sdb', 'sng', 'sop', 'sqx', 'vgm', 'vgz', 'wlf',
         'xad', 'xsm'].includes(extension)) {
      return 'music';
    }
    if (['psf', 'psfu', 'bdf', 'pcf', 'fnt', 'f08', 'f14', 'f16'].includes(extension)) {
      return 'font';
    }
    return 'picture';
  }

  // Whether a file is a picture by its content or by an extension pictures have (a file told
  // by neither may be an instrument bank given with a tune).
  function toldAsPicture(name, bytes) {
    const extension = (name.match(/\.([^.]*)$/) || ['', ''])[1].toLowerCase();
    return partOf(name, bytes) === 'picture' && (String.fromCharCode(...bytes.slice(0, 4)) === 'XBIN' ||
      ['ans', 'asc', 'bin', 'xb', 'xbin', 'adf', 'idf', 'tnd', 'pcb', 'txt', 'nfo', 'diz', 'ice',
       'lit', 'art', 'cia', 'drk', 'avt'].includes(extension));
  }

  // The bound make puts on each part's size, as its messages word it: a file past it is
  // refused by its size, without being read into the page.
  const kBounds = {
    picture: [16 << 20, 'pictures have at most 16 MiB (16,777,216 bytes)'],
    font: [64 << 20, 'fonts have at most 64 MiB (67,108,864 bytes)'],
    music: [1 << 20, 'music files have at most 1 MiB (1,048,576 bytes)'],
  };

  // A file given with a tune for its player to read: a bank past the bound, or past the most a
  // tune takes (which make then refuses by their number), is named and sized alone, never read.
  async function bankOf(file, read = true) {
    return !read || file.size > kLargestBank ? { name: file.name, size: file.size, bytes: null }
      : { name: file.name, size: file.size, bytes: new Uint8Array(await file.arrayBuffer()) };
  }

  // The file the tune's player asked for beside it and was not given, from the last make's
  // words; a file of that name given alone joins the tune.
  let wanted = null;
  function joinsTune(file) {
    return wanted !== null && parts.music && parts.music.bytes &&
      fileName(file.name).toLowerCase() === wanted.toLowerCase();
  }
  async function joinTune(file) {
    const name = fileName(file.name);
    const banks = parts.music.banks.filter((b) => fileName(b.name) !== name);
    if (banks.length >= kMostBanks) banks.shift();
    banks.push(await bankOf(file));
    parts.music = { ...parts.music, banks };
    showMusicName();
  }
  function showMusicName() {
    const music = parts.music;
    const banks = music.banks || [];
    $('music-name').textContent = fileName(music.name) + ' (' +
      (music.bytes ? music.bytes.length : music.size) + ' bytes)' +
      (banks.length ? ', with ' + banks.map((b) => fileName(b.name)).join(', ') : '');
  }

  // The music part from several files at once: the tune is the one that is music by its
  // content or name (else the first), the others are given with it for its player to read.
  async function takeMusic(files) {
    if (files.length === 1 && joinsTune(files[0])) return joinTune(files[0]);
    const kinds = await Promise.all(files.map(async (f) =>
      partOf(f.name, new Uint8Array(await f.slice(0, 64).arrayBuffer()))));
    const tune = Math.max(kinds.indexOf('music'), 0);
    const banks = [];
    for (const [i, file] of files.entries()) {
      if (i !== tune) banks.push(await bankOf(file, banks.length < kMostBanks));
    }
    return takeFile(files[tune], 'music', banks);
  }

  async function takeFile(file, part, banks = []) {
    // Its first bytes say which part it is; past its part's bound, the rest is never read.
    part = part || partOf(file.name, new Uint8Array(await file.slice(0, 64).arrayBuffer()));
    const [bound, limit] = kBounds[part];
    if (file.size > bound) {
      parts[part] = { name: file.name, size: file.size, banks,
        tooLarge: `vgashow make: '${fileName(file.name)}' has ` +
        `${file.size.toLocaleString('en-US')} bytes; ${limit}\n` };
      $(part + '-name').textContent = fileName(file.name) + ' (' + file.size + ' bytes)';
      if (part === 'music') showMusicName();
      $(part + '-clear').hidden = false;
      if (part === 'music') $('no-music').checked = false;
      return part;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    parts[part] = part === 'music' ? { name: file.name, bytes, banks } : { name: file.name, bytes };
    $(part + '-name').textContent = fileName(file.name) + ' (' + bytes.length + ' bytes)';
    if (part === 'music') showMusicName();
    $(part + '-clear').hidden = false;
    if (part === 'music') $('no-music').checked = false;
    return part;
  }

  for (const part of ['picture', 'font', 'music']) {
    $(part + '-file').addEventListener('change', async (event) => {
      const files = [...event.target.files];
      if (files.length === 0) return;
      if (part === 'music') await takeMusic(files);
      else await takeFile(files[0], part);
      scheduleMake();
    });
  }
  for (const id of ['rows', 'columns', 'ice', 'font-fit', 'font-enabled', 'no-music', 'music-seconds', 'closing',
                    'opening', 'entry', 'closing-effect', 'prompt-row', 'name']) {
    $(id).addEventListener('change', scheduleMake);
  }

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  // Files dropped on a part's row are that part; dropped elsewhere, each is the part its
  // content (else its name) says. The hint says what became of each.
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const files = [...(event.dataTransfer ? event.dataTransfer.files : [])];
    if (files.length === 0) return;
    const row = event.target.closest && event.target.closest('[data-part]');
    const withTune = () => (parts.music.banks || []).map((b) => fileName(b.name));
    if (files.length === 1 && joinsTune(files[0]) && (!row || row.dataset.part === 'music')) {
      await joinTune(files[0]);
      $('drop-hint').textContent = `Took ${fileName(files[0].name)} with ` +
        `${fileName(parts.music.name)}, for its player.`;
      scheduleMake();
      return;
    }
    let taken = [];
    if (row && row.dataset.part === 'music') {
      await takeMusic(files);
      taken.push({ part: 'music', name: fileName(parts.music.name), banks: withTune() });
    } else {
      // Each file is the part its content (else its name) says; with a tune among them, one that
      // neither its content nor its name tells from a picture goes with the tune, for its player.
      const heads = await Promise.all(files.map(async (f) =>
        new Uint8Array(await f.slice(0, 64).arrayBuffer())));
      const kinds = files.map((f, i) => (row ? row.dataset.part : partOf(f.name, heads[i])));
      const tune = kinds.lastIndexOf('music');
      const banks = [];
      for (const [i, file] of files.entries()) {
        if (tune >= 0 && !row && kinds[i] === 'picture' && !toldAsPicture(file.name, heads[i])) {
          banks.push(file);
          continue;
        }
        if (kinds[i] === 'music' && i !== tune) continue;  // the last of a kind counts
        const part = await takeFile(file, kinds[i]);
        taken = taken.filter((t) => t.part !== part);
        taken.push({ part, name: fileName(file.name), banks: [] });
      }
      if (tune >= 0 && banks.length) {
        parts.music.banks = await Promise.all(banks.map((f, i) => bankOf(f, i < kMostBanks)));
        showMusicName();
        taken.find((t) => t.part === 'music').banks = withTune();
      }
    }
    const order = ['picture', 'font', 'music'];
    taken.sort((a, b) => order.indexOf(a.part) - order.indexOf(b.part));
    const used = taken.reduce((n, t) => n + 1 + t.banks.length, 0);
    $('drop-hint').textContent = 'Took ' + taken.map((t) => `${t.name} as the ${t.part}` +
      (t.banks.length ? ` (with ${t.banks.join(', ')})` : '')).join(', ') +
      (files.length > used ? ` (of ${files.length} files dropped)` : '') + '.';
    scheduleMake();
  });

  for (const part of ['picture', 'font', 'music']) {
    $(part + '-clear').addEventListener('click', () => {
      parts[part] = null;
      $(part + '-file').value = '';
      $(part + '-name').textContent = '';
      $(part + '-clear').hidden = true;
      scheduleMake();
    });
  }

  restartButton.addEventListener('click', (event) => {
    if (event.detail > 0) restartButton.blur();
    if (!lastShow || !player) return;
    ++progress.previews;
    player.play(lastShow.payload, lastShow.closing, kMachine);
  });

  // A recording from a button: the file offered beside the others, what it took said, and the
  // preview played again.
  async function recordFrom(button, record, describe) {
    gifButton.disabled = webmButton.disabled = true;
    $('recording').textContent = 'recording…';
    try {
      const made = await record();
      if (made) {
        addDownload(made.name, made.bytes);
        $('recording').textContent = `${made.name}: ${describe(made)}` +
          `${made.seconds.toFixed(1)} s, ${(made.bytes.length / 1024).toFixed(0)} KB`;
      } else {
        $('recording').textContent = '';
      }
    } catch (e) {
      $('recording').textContent = String(e.message || e);
    } finally {
      gifButton.disabled = webmButton.disabled = !lastShow;
      if (lastShow && player) {
        ++progress.previews;
        player.play(lastShow.payload, lastShow.closing, kMachine);
      }
    }
  }
  gifButton.addEventListener('click', (event) => {
    if (event.detail > 0) gifButton.blur();
    recordFrom(gifButton, recordGif, (gif) => `${gif.frames} frames in `);
  });
  webmButton.addEventListener('click', (event) => {
    if (event.detail > 0) webmButton.blur();
    recordFrom(webmButton, recordWebm, (webm) => (webm.sound ? '' : 'no sound, ') + 'played in ');
  });

  started.then(() => {
    const names = (kind) => module.UTF8ToString(module._vgashow_effect_names(kind)).split('|');
    fillChoices($('opening'), names(0));
    fillChoices($('entry'), names(1));
    fillChoices($('closing-effect'), names(0));
    const rows = ['auto', 'none'];
    for (let row = 1; row <= 23; ++row) rows.push(String(row));
    fillChoices($('prompt-row'), rows);
    scheduleMake();
  }).catch((e) => { summary.textContent = 'The page failed: ' + e; });
})();
