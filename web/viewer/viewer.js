// The viewer: loads a stream (file, drop or URL), lays out its pictures in display order from
// the frames' headers, and plays them at the chosen rate with pause, step and seeking to intra
// and key pictures. Decoding runs in the package's worker; a seek decodes afresh from the
// intra picture at or before the target, so every picture shown is the decoder's exact one.
import { ZulDecoder, streamInfo, ZulDecError } from '../src/index.js';
import { createRenderer } from './yuv_gl.js';

/** Largest stream the viewer holds in memory. */
export const MAX_BYTES = 512 * 1024 * 1024;
const AHEAD = 8; // pictures decoded ahead of the one shown

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

const view = {
  state: 'empty', // empty, loading, playing, paused, ended, error
  error: null,
  warning: null,
  info: null, // streamInfo of the stream
  order: [], // display order: {frame, type, width, height, bytes, concealed}
  displayOf: new Map(), // frame index -> display index
  shown: -1, // display index on the canvas
  rendered: 0, // pictures drawn since loading
  decoded: 0,
  decodeMs: 0,
  concealedPictures: 0,
  concealedSlices: 0,
};
window.zuldecViewer = view; // what the page shows, for scripts and tests

let data = null; // the stream's bytes
let decoder = null;
let renderer = null;
let generation = 0; // bumped by every load and seek: stale answers are dropped
let base = 0; // stream frame index of the decoder's frame 0
let nextFrame = 0; // next frame to send
let flushed = false;
let inflight = 0;
let queue = []; // decoded pictures not yet shown, display order
let skipBefore = 0; // pictures before this display index are dropped (after a seek)
let playing = false;
let due = 0; // time the next picture is due
let fps = Number(params.get('fps')) || 25;

function setState(s) {
  view.state = s;
  document.body.dataset.state = s;
  $('play').textContent = s === 'playing' ? 'Pause' : 'Play';
}

function showError(message) {
  view.error = message;
  $('error').textContent = message;
  $('error').hidden = false;
  playing = false;
  setState('error');
}

function showWarning(message) {
  view.warning = message;
  $('warning').textContent = message;
  $('warning').hidden = !message;
}

function clearMessages() {
  view.error = view.warning = null;
  $('error').hidden = $('warning').hidden = true;
}

const typeLetter = (t) => ({ intra: 'I', predicted: 'P', bidirectional: 'B', 'key-predicted': 'K' })[t] || 'unknown';

// The display order the decoder will follow: intra, predicted and key-predicted pictures come
// out one frame late, bidirectional ones at once; a new size first shows the one still due.
function layOut(info) {
  const order = [];
  let pending = null;
  let size = null;
  for (const f of info.frames) {
    if (f.sequenceHeader) {
      const s = f.sequenceHeader.width + 'x' + f.sequenceHeader.height;
      if (size !== null && s !== size && pending) {
        order.push(pending);
        pending = null;
      }
      size = s;
    }
    if (f.codingType === null || size === null) continue;
    const [w, h] = size.split('x').map(Number);
    const entry = { frame: f.index, type: typeLetter(f.type), width: w, height: h, bytes: f.length, concealed: null };
    if (f.codingType === 2) order.push(entry);
    else {
      if (pending) order.push(pending);
      pending = entry;
    }
  }
  if (pending) order.push(pending);
  return order;
}

function buildStrip() {
  const strip = $('strip');
  strip.textContent = '';
  const most = Math.max(1, ...view.order.map((e) => e.bytes));
  view.order.forEach((e, i) => {
    const cell = document.createElement('div');
    cell.className = 'cell ' + e.type;
    cell.style.height = Math.max(3, Math.round((60 * e.bytes) / most)) + 'px';
    cell.dataset.index = String(i);
    cell.title = describe(e, i);
    cell.addEventListener('click', () => seek(i));
    strip.appendChild(cell);
  });
}

function describe(e, i) {
  const concealed = e.concealed === null ? 'not decoded yet' : e.concealed + ' concealed slices';
  return `#${i} ${e.type} ${e.width}x${e.height} ${e.bytes.toLocaleString('en')} bytes (${(8 * e.bytes).toLocaleString('en')} bits), ${concealed}`;
}

function markCell(i, e) {
  const cell = $('strip').children[i];
  if (!cell) return;
  cell.title = describe(e, i);
  cell.classList.toggle('concealed', e.concealed > 0);
}

async function load(bytes, name) {
  const g = ++generation;
  clearMessages();
  playing = false;
  setState('loading');
  data = bytes;
  view.info = streamInfo(data);
  view.order = layOut(view.info);
  view.displayOf = new Map(view.order.map((e, i) => [e.frame, i]));
  view.shown = -1;
  view.rendered = view.decoded = view.decodeMs = 0;
  view.concealedPictures = view.concealedSlices = 0;
  buildStrip();
  if (view.info.frames.length === 0 || view.order.length === 0) {
    showError(`${name}: not a ZulDec stream (no frame with a sequence header and a picture in ${data.length.toLocaleString('en')} bytes)`);
    return;
  }
  const cut = view.info.frames.filter((f) => f.slices.some((s) => s.truncated));
  if (cut.length) {
    const f = cut[cut.length - 1];
    showWarning(`${name} is damaged or cut short: ${cut.length} frame(s) hold a slice that runs past its end ` +
      `(the last at frame ${f.index}, offset ${f.offset}); what is missing is concealed`);
  }
  try {
    // a few threads where the page may run them (one worker each): plenty for 1080p
    const threads = Number(params.get('threads') ?? Math.min(4, navigator.hardwareConcurrency || 1));
    if (!decoder) decoder = await ZulDecoder.create({ threads, build: params.get('build') || 'auto' });
    if (g !== generation) return;
    makeRenderer();
    await restart(0, g);
    if (g !== generation) return;
    playing = params.get('autoplay') !== '0';
    setState(playing ? 'playing' : 'paused');
    due = performance.now();
  } catch (e) {
    showError(`${name}: ${e.message}`);
  }
}

function makeRenderer() {
  const old = $('picture');
  const canvas = old.cloneNode(false); // a canvas holds one kind of context for good
  old.replaceWith(canvas);
  renderer = createRenderer(canvas, decoder, $('renderer').value);
  view.renderer = renderer.name;
}

// Decodes afresh from the intra picture at or before display index d (shown next).
async function restart(d, g) {
  queue = [];
  inflight = 0;
  flushed = false;
  const target = view.order[Math.min(d, view.order.length - 1)];
  // an intra picture coded before the target and shown no later: bidirectional pictures
  // shown before an intra picture may refer to pictures coded before it
  let start = target.frame;
  const startsHere = (i) => view.info.frames[i].codingType === 0 && (view.displayOf.get(i) ?? Infinity) <= d;
  while (start > 0 && !startsHere(start)) --start;
  // frames displayed before the target but decoded after start are dropped
  skipBefore = d;
  await decoder.reset();
  base = start;
  // the sequence header in force, when the intra frame does not carry its own
  if (!view.info.frames[start].sequenceHeader) {
    for (let s = start - 1; s >= 0; --s) {
      const f = view.info.frames[s];
      if (f.sequenceHeader) {
        try {
          await decoder.decode(data.subarray(f.offset, f.offset + 12));
        } catch {
          /* a refused size shows below */
        }
        base = start - 1;
        break;
      }
    }
  }
  nextFrame = start;
  if (g === generation) pump(g);
}

function pump(g) {
  while (g === generation && queue.length + inflight < AHEAD && !flushed) {
    if (nextFrame >= view.info.frames.length) {
      flushed = true;
      inflight++;
      decoder.flush().then((pics) => arrived(pics, g), (e) => failed(e, g));
      break;
    }
    const f = view.info.frames[nextFrame++];
    inflight++;
    decoder.decode(data.subarray(f.offset, f.offset + f.length), undefined, { stream: true })
      .then((pics) => arrived(pics, g), (e) => {
        if (e instanceof ZulDecError && (e.code === -1 || e.code === -2)) arrived(e.pictures || [], g);
        else failed(e, g);
      });
  }
}

function arrived(pics, g) {
  if (g !== generation) return;
  inflight--;
  for (const p of pics) {
    const frame = base + p.frameIndex;
    const i = view.displayOf.get(frame);
    view.decoded++;
    view.decodeMs += p.decodeMs;
    if (i === undefined) continue;
    const e = view.order[i];
    if (e.concealed === null) {
      e.concealed = p.concealed;
      if (p.concealed > 0) {
        view.concealedPictures++;
        view.concealedSlices += p.concealed;
      }
      markCell(i, e);
    }
    if (i < skipBefore) continue;
    p.display = i;
    queue.push(p);
  }
  updateStats();
  pump(g);
}

function failed(e, g) {
  if (g !== generation) return;
  showError('decoding failed: ' + e.message);
}

async function show(p) {
  await renderer.draw(p);
  p.release(); // drawn: its buffer goes back to the decoder for a later picture
  view.shown = p.display;
  view.rendered++;
  const e = view.order[p.display];
  const strip = $('strip');
  strip.querySelector('.current')?.classList.remove('current');
  const cell = strip.children[p.display];
  if (cell) {
    cell.classList.add('current');
    if (playing) cell.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }
  $('position').textContent = `${p.display + 1} / ${view.order.length}`;
  updateStats();
  $('picture-info').textContent = describe(e, p.display) + ` · frame ${e.frame}`;
}

function updateStats() {
  const rate = view.decodeMs > 0 ? (1000 * view.decoded) / view.decodeMs : 0;
  const concealed = view.concealedSlices
    ? ` · ${view.concealedSlices} slices concealed in ${view.concealedPictures} pictures`
    : '';
  // the rate of the worker's time in the library (with threads: the time it waited for them)
  $('stats').textContent = `decoding ${rate.toFixed(0)} pictures/s (${decoder.build}, ${decoder.threads} thread${decoder.threads > 1 ? 's' : ''})` +
    ` · ${view.decoded} decoded · ${view.rendered} drawn${concealed}`;
  view.rate = rate;
}

let drawing = false;
async function tick(now) {
  requestAnimationFrame(tick);
  if (drawing || !playing || view.state === 'error') return;
  if (queue.length === 0) {
    if (flushed && inflight === 0) {
      playing = false;
      setState('ended');
    }
    return;
  }
  if (now < due) return;
  due = Math.max(due + 1000 / fps, now - 1000 / fps);
  drawing = true;
  try {
    await show(queue.shift());
  } finally {
    drawing = false;
  }
  pump(generation);
}
requestAnimationFrame(tick);

function pause() {
  if (view.state === 'playing') {
    playing = false;
    setState('paused');
  }
}

function togglePlay() {
  if (!decoder || view.state === 'error' || view.state === 'empty' || view.state === 'loading') return;
  if (playing) return pause();
  if (view.state === 'ended') {
    seek(0).then(() => { playing = true; setState('playing'); });
    return;
  }
  playing = true;
  due = performance.now();
  setState('playing');
}

async function step() {
  pause();
  if (drawing) return;
  if (queue.length === 0 && !(flushed && inflight === 0)) {
    await new Promise((r) => setTimeout(r, 30));
    if (queue.length === 0) return;
  }
  const p = queue.shift();
  if (!p) return;
  drawing = true;
  try {
    await show(p);
  } finally {
    drawing = false;
  }
  pump(generation);
}

// Shows display index d (paused unless playing).
async function seek(d) {
  if (!decoder || !view.order.length) return;
  d = Math.max(0, Math.min(view.order.length - 1, d));
  const wasPlaying = playing;
  playing = false;
  const g = ++generation;
  setState('loading');
  await restart(d, g);
  // the target comes out first
  while (g === generation && queue.length === 0 && view.state !== 'error') await new Promise((r) => setTimeout(r, 5));
  if (g !== generation || view.state === 'error') return;
  drawing = true;
  try {
    await show(queue.shift());
  } finally {
    drawing = false;
  }
  pump(g);
  playing = wasPlaying;
  due = performance.now() + 1000 / fps;
  setState(playing ? 'playing' : 'paused');
}

function isKey(e) {
  return e.type === 'I' || e.type === 'K';
}

function seekKey(direction) {
  const from = view.shown < 0 ? 0 : view.shown;
  for (let i = from + direction; i >= 0 && i < view.order.length; i += direction)
    if (isKey(view.order[i])) return seek(i);
  return seek(direction < 0 ? 0 : from);
}

// ---- wiring --------------------------------------------------------------------------------

async function loadFile(file) {
  if (file.size > MAX_BYTES) {
    showError(`${file.name}: ${sizeText(file.size)} is more than the viewer holds (${sizeText(MAX_BYTES)})`);
    return;
  }
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    showError(`${file.name}: cannot be read (${e.message})`);
    return;
  }
  await load(bytes, file.name);
}

function sizeText(n) {
  return n >= 1 << 30 ? (n / (1 << 30)).toFixed(1) + ' GiB' : (n / (1 << 20)).toFixed(1) + ' MiB';
}

async function loadUrl(url) {
  ++generation;
  clearMessages();
  setState('loading');
  let response;
  try {
    response = await fetch(url);
  } catch (e) {
    showError(`${url}: cannot be fetched (${e.message})`);
    return;
  }
  if (!response.ok) {
    showError(`${url}: the server answered ${response.status} ${response.statusText}`);
    return;
  }
  const claimed = Number(response.headers.get('content-length'));
  if (claimed > MAX_BYTES) {
    response.body?.cancel();
    showError(`${url}: the server announces ${sizeText(claimed)}, more than the viewer holds (${sizeText(MAX_BYTES)})`);
    return;
  }
  // read piece by piece, so that a body larger than it said cannot grow without bound
  const parts = [];
  let total = 0;
  try {
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > MAX_BYTES) {
        reader.cancel();
        showError(`${url}: more than the viewer holds (${sizeText(MAX_BYTES)})`);
        return;
      }
      parts.push(value);
    }
  } catch (e) {
    showError(`${url}: the download broke off after ${total.toLocaleString('en')} bytes (${e.message})`);
    return;
  }
  if (claimed && total < claimed) {
    showError(`${url}: the download ended after ${total.toLocaleString('en')} of ${claimed.toLocaleString('en')} bytes`);
    return;
  }
  const bytes = new Uint8Array(total);
  let o = 0;
  for (const p of parts) {
    bytes.set(p, o);
    o += p.length;
  }
  await load(bytes, url.split('/').pop() || url);
}

$('file').addEventListener('change', (e) => {
  const f = e.target.files[0];
  if (f) loadFile(f);
});
$('open-url').addEventListener('submit', (e) => {
  e.preventDefault();
  const u = $('url').value.trim();
  if (u) loadUrl(u);
});
const drop = $('drop');
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  const f = e.dataTransfer.files[0];
  if (f) loadFile(f);
});
$('play').addEventListener('click', togglePlay);
$('step').addEventListener('click', step);
$('step-back').addEventListener('click', () => { pause(); seek(view.shown - 1); });
$('prev-key').addEventListener('click', () => seekKey(-1));
$('next-key').addEventListener('click', () => seekKey(1));
$('fps').value = String(fps);
if ($('fps').value !== String(fps)) {
  $('fps').add(new Option(String(fps), String(fps), true, true));
}
$('fps').addEventListener('change', () => { fps = Number($('fps').value); });
if (params.get('renderer')) $('renderer').value = params.get('renderer');
$('renderer').addEventListener('change', async () => {
  if (!decoder) return;
  makeRenderer();
  if (view.shown >= 0) await seek(view.shown);
});

document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
  const actions = {
    ' ': togglePlay,
    ArrowRight: step,
    ArrowLeft: () => { pause(); return seek(view.shown - 1); },
    ArrowUp: () => seekKey(-1),
    PageUp: () => seekKey(-1),
    ArrowDown: () => seekKey(1),
    PageDown: () => seekKey(1),
    Home: () => seek(0),
    End: () => seek(view.order.length - 1),
  };
  const a = actions[e.key];
  if (!a) return;
  e.preventDefault();
  a();
});

// ?src=URL opens a stream at once; ?pause=N shows picture N paused.
const src = params.get('src');
if (src) {
  $('url').value = src;
  loadUrl(src).then(async () => {
    const p = params.get('pause');
    if (p !== null && view.state !== 'error') {
      playing = false;
      await seek(Number(p));
      pause();
    }
  });
}
