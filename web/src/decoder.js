// ZulDecoder: one stream decoded in a worker (a Web Worker in browsers, a worker thread in
// Node), frames in, pictures out in display order, every request answered in the order sent.

import { chooseBuild, detectFeatures, isNode } from './features.js';
import { codes, errorFor, NotConfiguredError, ZulDecError } from './errors.js';
import { FrameCutter, bytesOf } from './scan.js';
import { Picture } from './picture.js';

const WASM_DIR = new URL('../wasm/', import.meta.url);
const MAX_FRAME_SIZE = 1 << 28; // ZULDEC_MAX_FRAME_SIZE: larger frames are refused

// A worker in this environment, with one way to talk to it.
async function startWorker(url) {
  if (isNode()) {
    const { Worker } = await import('node:worker_threads');
    const { fileURLToPath } = await import('node:url');
    const w = new Worker(fileURLToPath(url));
    w.unref();
    return {
      post: (m, t) => w.postMessage(m, t),
      listen: (onMessage, onError) => {
        w.on('message', onMessage);
        w.on('error', onError);
        w.on('exit', (code) => onError(new Error('the decoder worker stopped (exit code ' + code + ')')));
      },
      ref: () => w.ref(),
      unref: () => w.unref(),
      terminate: () => w.terminate(),
    };
  }
  const w = new Worker(url);
  return {
    post: (m, t) => w.postMessage(m, t),
    listen: (onMessage, onError) => {
      w.onmessage = (e) => onMessage(e.data);
      w.onerror = (e) => {
        e.preventDefault?.();
        onError(new Error(e.message || 'the decoder worker failed'));
      };
    },
    ref: () => {},
    unref: () => {},
    terminate: () => w.terminate(),
  };
}

function fragmentWords(fragments) {
  if (fragments === undefined || fragments === null) return null;
  if (!Array.isArray(fragments)) throw new TypeError('fragments: an array of [length, lost] pairs or {length, lost}');
  const w = new Uint32Array(2 * fragments.length);
  fragments.forEach((f, i) => {
    const [length, lost] = Array.isArray(f) ? f : [f.length, f.lost];
    if (!Number.isInteger(length) || length < 0 || length > 0xffffffff)
      throw new TypeError('fragment ' + i + ': length must be an integer of 0..2^32-1');
    w[2 * i] = length;
    w[2 * i + 1] = lost ? 1 : 0;
  });
  return w.buffer;
}

// The pieces of a source: bytes, a Blob, a ReadableStream, a fetch Response or an (async)
// iterable of byte chunks.
async function* chunksOf(source) {
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    yield bytesOf(source);
    return;
  }
  if (typeof Response !== 'undefined' && source instanceof Response) source = source.body;
  if (typeof Blob !== 'undefined' && source instanceof Blob) source = source.stream();
  if (source && typeof source.getReader === 'function') {
    const reader = source.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        yield bytesOf(value);
      }
    } finally {
      reader.releaseLock();
    }
  }
  if (source && (source[Symbol.asyncIterator] || source[Symbol.iterator])) {
    for await (const c of source) yield bytesOf(c);
    return;
  }
  throw new TypeError('source: bytes, a Blob, a ReadableStream, a Response or an iterable of chunks');
}

export class ZulDecoder {
  /**
   * Loads a decoder in a worker.
   * options.threads: decoding threads (0: one per processor; 1: the synchronous interface);
   *   more than one needs wasm threads (a cross-origin isolated page, or Node), else 1 runs.
   * options.build: 'auto' (default), 'simd', 'scalar' or 'simd-mt'.
   * options.cpuMask: ZULDEC_CPU_* features the decoder may use (0: the portable routines).
   * options.maxFrameDelay: most frames in flight with threads (0: chosen from threads).
   * options.baseUrl: where the wasm/ folder of the package is served, if not beside it.
   */
  static async create(options = {}) {
    const features = detectFeatures();
    let threads = options.threads ?? 0;
    if (!Number.isInteger(threads) || threads < 0) throw new TypeError('threads: an integer of 0 or more');
    const build = chooseBuild(threads, options.build, features);
    if (build.endsWith('-mt')) {
      if (threads === 0) threads = Math.max(1, features.processors || (await nodeProcessors()) || 1);
    } else {
      threads = 1;
    }
    const dir = options.baseUrl ? new URL(options.baseUrl, globalThis.location?.href) : WASM_DIR;
    const port = await startWorker(new URL('zuldec-worker.js', dir));
    const dec = new ZulDecoder(port);
    const js = new URL('zuldec-' + build + '.js', dir);
    const wasm = new URL('zuldec-' + build + '.wasm', dir);
    const toPath = isNode() ? (await import('node:url')).fileURLToPath : null;
    const where = (u) => (toPath ? toPath(u) : u.href);
    try {
      const info = await dec.#request({
        op: 'init', build, threads, js: where(js), wasm: where(wasm),
        cpuMask: options.cpuMask ?? 0xffffffff, delay: options.maxFrameDelay ?? 0,
      });
      dec.build = info.build;
      dec.threads = info.threads;
    } catch (e) {
      port.terminate();
      throw e;
    }
    return dec;
  }

  #port;
  #next = 1;
  #pending = new Map();
  #failure = null;
  #shown = 0;

  constructor(port) {
    this.#port = port;
    /** The build that runs: 'simd', 'scalar' or 'simd-mt'. */
    this.build = '';
    /** Decoding threads (1: the synchronous interface on the worker's own thread). */
    this.threads = 1;
    /** The library's result for the last decode() or flush(). */
    this.lastResult = null;
    /** Frames the stream iterator dropped because the decoder refused them. */
    this.dropped = 0;
    port.listen(
      (m) => {
        const p = this.#pending.get(m.id);
        if (!p) return;
        this.#pending.delete(m.id);
        if (this.#pending.size === 0) this.#port.unref();
        if (m.ok) p.resolve(m.value);
        else p.reject(errorFor(m.error.code, m.error.message));
      },
      (e) => {
        this.#failure = new ZulDecError(e.message);
        for (const p of this.#pending.values()) p.reject(this.#failure);
        this.#pending.clear();
      },
    );
  }

  #request(message, transfer = []) {
    if (this.#failure) return Promise.reject(this.#failure);
    const id = this.#next++;
    if (this.#spare.length && (message.op === 'decode' || message.op === 'flush')) {
      message = { ...message, spare: this.#spare };
      transfer = transfer.concat(this.#spare);
      this.#spare = [];
    }
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#port.ref();
      this.#port.post({ ...message, id }, transfer);
    });
  }

  #pictures(value) {
    this.lastResult = value.result;
    return value.pictures.map((p) => new Picture(p, this.#shown++, this.#recycle));
  }

  // released pictures' buffers, sent along with the next request (a few at most)
  #spare = [];
  #recycle = (buffer) => {
    if (this.#spare.length < 4) this.#spare.push(buffer);
  };

  /**
   * Decodes one frame (as the scanner cuts it; its bytes are copied, or moved when transfer
   * is set). fragments: how it arrived, [length, lost] pairs in transmission order, the
   * present ones back to back in frame. Resolves to the pictures this frame made ready, in
   * display order (usually none or one). Rejects with NotConfiguredError (no sequence header
   * yet; the frame was dropped) or NoMemoryError (a size above 4096, or no memory).
   */
  async decode(frame, fragments, { transfer = false, stream = false } = {}) {
    const b = bytesOf(frame);
    const owned = transfer && b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b.buffer : b.slice().buffer;
    const words = fragmentWords(fragments);
    const value = await this.#request({ op: 'decode', frame: owned, fragments: words, stream }, [owned]);
    const pics = this.#pictures(value);
    const r = value.result;
    let e = null;
    if (r === codes.NOT_CONFIGURED) e = errorFor(r, 'the frame was refused: no sequence header has been accepted yet');
    else if (r === codes.NO_MEMORY) e = errorFor(r, 'the frame was refused: a picture size above 4096, or no memory');
    else if (r < 0 && r !== codes.NO_PICTURE && r !== codes.SUCCESS) e = errorFor(r, 'the decoder failed: ' + r);
    if (e) {
      // With threads, pictures of earlier frames may have come out before the refusal.
      e.pictures = pics;
      throw e;
    }
    return pics;
  }

  /** Ends the stream: the pictures still due (the last one, one call late). */
  async flush() {
    return this.#pictures(await this.#request({ op: 'flush' }));
  }

  /** Starts afresh, as a new decoder (for a seek). */
  async reset() {
    await this.#request({ op: 'reset' });
    this.#shown = 0;
  }

  /**
   * A picture (or its planes as decode() lays them out) as RGBA pixels through the library's
   * converter: Uint8ClampedArray of width*height*4.
   */
  async toRGBA(picture, width, height) {
    const data = picture instanceof Picture ? picture.data : bytesOf(picture);
    const w = picture instanceof Picture ? picture.width : width;
    const h = picture instanceof Picture ? picture.height : height;
    const copy = data.slice();
    const value = await this.#request({ op: 'convert', data: copy.buffer, width: w, height: h }, [copy.buffer]);
    return new Uint8ClampedArray(value.rgba);
  }

  /**
   * The pictures of a whole stream, in display order: the last one, and the ones still due
   * when the size changes, included. Frames the decoder refuses are dropped and counted
   * (this.dropped); a source without any frame the decoder takes throws NotConfiguredError.
   * options.strict: the first refusal throws instead.
   */
  async *pictures(source, { strict = false, window = 4 } = {}) {
    const cutter = new FrameCutter();
    let accepted = 0, seen = 0, bytes = 0;
    const inflight = [];
    const self = this;
    async function settle(p) {
      try {
        return await p;
      } catch (e) {
        if (strict || !(e instanceof ZulDecError) || (e.code !== codes.NOT_CONFIGURED && e.code !== codes.NO_MEMORY)) throw e;
        self.dropped++;
        return e.pictures ?? [];
      }
    }
    const send = (f) => {
      seen++;
      const p = this.decode(f.bytes, undefined, { transfer: true, stream: true });
      p.then(() => accepted++, () => {});
      inflight.push(settle(p));
    };
    for await (const chunk of chunksOf(source)) {
      bytes += chunk.length;
      cutter.push(chunk);
      if (cutter.pending > MAX_FRAME_SIZE)
        throw new NotConfiguredError(`a frame runs past ${MAX_FRAME_SIZE} bytes (at offset ${cutter.offset + cutter.start}), more than the decoder takes`);
      for (let f; (f = cutter.take()); ) {
        send(f);
        while (inflight.length >= window) yield* await inflight.shift();
      }
    }
    for (let f; (f = cutter.take(true)); ) send(f);
    while (inflight.length) yield* await inflight.shift();
    if (accepted === 0)
      throw new NotConfiguredError(seen === 0 ? 'not a ZulDec stream: no frame in ' + bytes + ' bytes'
        : 'not a ZulDec stream: the decoder refused all ' + seen + ' frames (no sequence header it takes)');
    yield* await this.flush();
  }

  /** Stops the worker. Pictures already handed out stay valid. */
  async close() {
    if (!this.#failure) {
      try {
        await this.#request({ op: 'close' });
      } catch {
        /* the worker goes anyway */
      }
    }
    this.#failure = new ZulDecError('the decoder is closed');
    this.#port.terminate();
  }
}

async function nodeProcessors() {
  if (!isNode()) return 1;
  const os = await import('node:os');
  return os.availableParallelism ? os.availableParallelism() : os.cpus().length;
}

