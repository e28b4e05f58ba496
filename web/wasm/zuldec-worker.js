// The decoder's worker: loads one of the WebAssembly builds and decodes the frames the page
// (or a Node script) sends, one message at a time, answering each with the pictures it made
// ready.  A classic script in browsers (it loads the module's glue with importScripts, as the
// module's thread workers do) and a CommonJS file in Node's worker threads.
'use strict';

(function () {
  const inNode = typeof process === 'object' && !!(process.versions && process.versions.node) &&
    typeof importScripts !== 'function';
  let port; // { post(message, transfer), listen(handler) }
  if (inNode) {
    const { parentPort } = require('worker_threads');
    port = {
      post: (m, t) => parentPort.postMessage(m, t || []),
      listen: (h) => parentPort.on('message', (data) => h(data)),
    };
  } else {
    port = {
      post: (m, t) => self.postMessage(m, t || []),
      listen: (h) => { self.onmessage = (e) => h(e.data); },
    };
  }

  // Results of the library (zuldec.h, zuldec_threads.h).
  const OK = 1, NOT_CONFIGURED = -1, NO_MEMORY = -2, NO_PICTURE = -4, TOO_SMALL = -6;
  const SUCCESS = 0, AGAIN = -11, INVALID_ARGUMENT = -22;
  const MAX_FRAME_SIZE = 1 << 28; // ZULDEC_MAX_FRAME_SIZE

  let M = null;          // the emscripten module
  let build = '';        // simd, scalar, simd-mt
  let threaded = false;  // through the threaded interface
  let threadCount = 0;
  let cpuMask = 0xFFFFFFFF >>> 0;
  let delay = 0;
  let dec = 0;           // decoder handle (synchronous interface)
  let ctx = 0;           // context (threaded interface)
  let inPtr = 0, inCap = 0;       // the frame's bytes inside the module
  let outPtr = 0, outCap = 0;     // the decoded picture inside the module
  let wordsPtr = 0;               // 16 words: the frame report or a picture's description
  let fragPtr = 0, fragCap = 0;   // fragment words
  let calls = 0;                  // frames sent since the decoder was made
  let pendingFrame = -1;          // the frame whose picture decode() shows next (not bidirectional)
  let width = -1, height = -1;    // the size in force (-1: none accepted)

  // Buffers of pictures the page has released, for the next pictures of the same size.
  let spare = [];
  function pictureBuffer(bytes) {
    const i = spare.findIndex((b) => b.byteLength === bytes);
    if (i < 0) return new Uint8Array(bytes);
    const b = spare[i];
    spare[i] = spare[spare.length - 1];
    spare.pop();
    return new Uint8Array(b);
  }

  function heap() {
    const memory = M.wasmMemory;
    // A grown memory is a new buffer: take the current one at every use.
    return memory ? new Uint8Array(memory.buffer) : M.HEAPU8;
  }
  function words() { return new Int32Array(heap().buffer, wordsPtr, 16); }

  function fail(code, message) {
    const e = new Error(message);
    e.code = code;
    return e;
  }

  function reserve(kind, bytes) {
    if (kind === 'in' && bytes > inCap) {
      if (inPtr) M._free(inPtr);
      inCap = Math.max(bytes, 1 << 16);
      inPtr = M._malloc(inCap);
      if (!inPtr) { inCap = 0; throw fail(NO_MEMORY, 'no memory for a frame of ' + bytes + ' bytes'); }
    } else if (kind === 'out' && bytes > outCap) {
      if (outPtr) M._free(outPtr);
      outCap = bytes;
      outPtr = M._malloc(outCap);
      if (!outPtr) { outCap = 0; throw fail(NO_MEMORY, 'no memory for a picture of ' + bytes + ' bytes'); }
    } else if (kind === 'frag' && bytes > fragCap) {
      if (fragPtr) M._free(fragPtr);
      fragCap = Math.max(bytes, 256);
      fragPtr = M._malloc(fragCap);
      if (!fragPtr) { fragCap = 0; throw fail(NO_MEMORY, 'no memory for a fragment list'); }
    }
  }

  // Copies the frame and its fragment words into the module: [size, fragment count (-1: none)].
  function stage(frame, fragments) {
    const bytes = new Uint8Array(frame);
    reserve('in', bytes.length);
    heap().set(bytes, inPtr);
    let count = -1;
    if (fragments) {
      const w = new Uint32Array(fragments);
      count = w.length >> 1;
      reserve('frag', w.length * 4);
      new Uint32Array(heap().buffer, fragPtr, w.length).set(w);
    }
    return [bytes.length, count];
  }

  function makeDecoder() {
    if (threaded) {
      ctx = M._zw_open(threadCount, delay, cpuMask);
      if (!ctx) throw fail(NO_MEMORY, 'the threaded decoder could not be opened');
      threadCount = M._zw_thread_count(ctx) || 1;
    } else {
      M._zuldec_set_cpu_mask(cpuMask);
      dec = M._create_decoder();
      if (!dec) throw fail(NO_MEMORY, 'no memory for a decoder');
    }
    calls = 0;
    pendingFrame = -1;
    width = height = -1;
  }
  function dropDecoder() {
    if (ctx) { M._zw_close(ctx); ctx = 0; }
    if (dec) { M._free_decoder(dec); dec = 0; }
  }

  // The picture the synchronous interface just copied, as a message part.
  function copied(frameIndex, ms) {
    const w = words();
    const bytes = w[6] >>> 0;
    const data = pictureBuffer(bytes);
    data.set(heap().subarray(outPtr, outPtr + bytes)); // the one copy out of the module
    return {
      data: data.buffer, width: w[1], height: w[2], codingType: w[3], slices: w[4],
      concealed: w[5], frameIndex: frameIndex, decodeMs: ms,
    };
  }

  // decode(): the library's result and the picture it copied, if any.
  function decodeSync(size, count, codingType, pictures, transfer) {
    const frameIndex = calls++;
    const t0 = performance.now();
    let r = M._zw_decode(dec, inPtr, size, fragPtr, count, outPtr, outCap, wordsPtr);
    if (r === TOO_SMALL) {
      reserve('out', words()[6] >>> 0);
      r = M._zw_decode(dec, inPtr, size, fragPtr, count, outPtr, outCap, wordsPtr);
    }
    const ms = performance.now() - t0;
    const w = words();
    if (r === NO_MEMORY) { width = height = -1; pendingFrame = -1; }
    else if (r === OK || r === NO_PICTURE) { width = w[1]; height = w[2]; }
    if (r === OK && w[0] === 1) {
      // intra, predicted and key-predicted pictures come out one call late
      const from = w[3] === 2 ? frameIndex : pendingFrame;
      const p = copied(from, ms);
      pictures.push(p);
      transfer.push(p.data);
    }
    if ((r === OK || r === NO_PICTURE) && codingType !== 2) pendingFrame = frameIndex;
    return r;
  }

  // The coding type in the frame's first slice header (after its sequence header, if any), or
  // -1 when it has none.
  function pictureType(b) {
    let p = b.length >= 4 && b[0] === 0xFF && b[1] === 0xFF && b[2] === 0xFF && b[3] === 0x08 ? 12 : 0;
    if (p + 6 > b.length || b[p] !== 0xFF || b[p + 1] !== 0xFF || b[p + 2] !== 0xFF || (b[p + 3] >> 6) !== 1) return -1;
    p += (b[p + 4] << 8 | b[p + 5]) === 0xFFFF ? 9 : 6;
    return p < b.length ? b[p] >> 6 : -1;
  }

  function flushSync(pictures, transfer) {
    if (width < 0) return NO_PICTURE;
    reserve('out', M._zw_picture_bytes(width, height));
    const r = M._zw_flush(dec, outPtr, outCap, wordsPtr);
    if (r === OK && words()[0] === 1) {
      const p = copied(pendingFrame, 0);
      pictures.push(p);
      transfer.push(p.data);
    }
    return r;
  }

  // Takes one picture from the threaded interface: SUCCESS or AGAIN.
  function takeThreaded(pictures, transfer) {
    const r = M._zw_get_picture(ctx, wordsPtr);
    if (r !== SUCCESS) return r;
    const w = words().slice(0, 13);
    const wd = w[6], ht = w[7], cw = wd >> 1, ch = ht >> 1;
    const out = pictureBuffer(wd * ht + 2 * cw * ch);
    const h = heap();
    let o = 0;
    const planes = [[w[0], w[3], wd, ht], [w[1], w[4], cw, ch], [w[2], w[5], cw, ch]];
    for (const [ptr, stride, pw, ph] of planes) {
      for (let y = 0; y < ph; ++y, o += pw) out.set(h.subarray(ptr + y * stride, ptr + y * stride + pw), o);
    }
    M._zw_unref(w[12]);
    const p = {
      data: out.buffer, width: wd, height: ht, codingType: w[8], slices: -1, concealed: w[9],
      frameIndex: w[10], decodeMs: 0,
    };
    pictures.push(p);
    transfer.push(p.data);
    return SUCCESS;
  }

  function decodeThreaded(size, count, pictures, transfer) {
    calls++;
    let r;
    for (;;) {
      r = M._zw_send(ctx, inPtr, size, fragPtr, count);
      if (r !== AGAIN) break;
      takeThreaded(pictures, transfer); // the frame delay is used up: one picture first
    }
    while (takeThreaded(pictures, transfer) === SUCCESS);
    return r;
  }

  // The size the frame's sequence header announces, or null.
  function announced(frame) {
    const b = new Uint8Array(frame);
    if (b.length < 8 || b[0] !== 0xFF || b[1] !== 0xFF || b[2] !== 0xFF || b[3] !== 0x08) return null;
    return [(b[4] << 8) | b[5], (b[6] << 8) | b[7]];
  }

  function onDecode(m) {
    const pictures = [], transfer = [];
    const size = announced(m.frame);
    if (m.stream && size && width >= 0 && (size[0] !== width || size[1] !== height)) {
      // a new size drops the pictures the decoder holds: those still due come first
      if (threaded) {
        M._zw_drain(ctx);
        while (takeThreaded(pictures, transfer) === SUCCESS);
      } else {
        flushSync(pictures, transfer);
      }
    }
    if (m.frame.byteLength > MAX_FRAME_SIZE) {
      // refused by the library unread, as decode() refuses it: not copied in
      return [{ result: NOT_CONFIGURED, pictures }, transfer];
    }
    const [n, count] = stage(m.frame, m.fragments);
    let r;
    if (threaded) {
      const t0 = performance.now();
      r = decodeThreaded(n, count, pictures, transfer);
      const ms = performance.now() - t0;
      for (const p of pictures) p.decodeMs = ms / pictures.length;
      if (r === SUCCESS && size && size[0] <= 4096 && size[1] <= 4096) { width = size[0]; height = size[1]; }
      if (r === NO_MEMORY) width = height = -1;
    } else {
      r = decodeSync(n, count, pictureType(new Uint8Array(m.frame)), pictures, transfer);
    }
    return [{ result: r, pictures }, transfer];
  }

  function onFlush() {
    const pictures = [], transfer = [];
    let r;
    if (threaded) {
      M._zw_drain(ctx);
      while (takeThreaded(pictures, transfer) === SUCCESS);
      r = pictures.length ? OK : NO_PICTURE;
    } else {
      r = flushSync(pictures, transfer);
    }
    return [{ result: r, pictures }, transfer];
  }

  function onConvert(m) {
    const src = new Uint8Array(m.data);
    const rgbaBytes = m.width * m.height * 4;
    const srcPtr = M._malloc(src.length || 1);
    const dstPtr = M._malloc(rgbaBytes || 1);
    try {
      if (!srcPtr || !dstPtr) throw fail(NO_MEMORY, 'no memory to convert a picture');
      heap().set(src, srcPtr);
      M._zw_convert_rgba(srcPtr, dstPtr, m.width, m.height);
      const rgba = heap().slice(dstPtr, dstPtr + rgbaBytes);
      return [{ rgba: rgba.buffer }, [rgba.buffer]];
    } finally {
      if (srcPtr) M._free(srcPtr);
      if (dstPtr) M._free(dstPtr);
    }
  }

  async function load(m) {
    build = m.build;
    threaded = m.threads !== 1 && build.endsWith('-mt');
    threadCount = m.threads;
    cpuMask = m.cpuMask >>> 0;
    delay = m.delay | 0;
    const options = {};
    // the module's pool of thread workers, made before it runs (this thread cannot wait for one)
    if (build.endsWith('-mt')) options.zuldecThreads = Math.max(1, threaded ? threadCount : 1);
    let factory;
    if (inNode) {
      // Node's fetch does not read local files: the module gets its bytes handed over.
      factory = require(m.js);
      options.wasmBinary = require('fs').readFileSync(m.wasm);
      options.locateFile = (p) => require('path').join(require('path').dirname(m.js), p);
    } else {
      importScripts(m.js);
      factory = self.ZulDecModule;
      const response = await fetch(m.wasm);
      if (!response.ok) throw fail(INVALID_ARGUMENT, 'cannot load ' + m.wasm + ': ' + response.status);
      options.wasmBinary = await response.arrayBuffer();
      options.mainScriptUrlOrBlob = m.js;
      options.locateFile = (p) => new URL(p, m.js).href;
    }
    M = await factory(options);
    wordsPtr = M._malloc(64);
    makeDecoder();
    return { build, features: M._zw_features(), threads: threaded ? threadCount : 1 };
  }

  const handlers = {
    decode: onDecode,
    flush: onFlush,
    convert: onConvert,
    reset: () => { dropDecoder(); makeDecoder(); return [{}, []]; },
    close: () => { dropDecoder(); return [{}, []]; },
  };

  let queue = Promise.resolve();
  port.listen((m) => {
    queue = queue.then(async () => {
      try {
        if (m.op === 'init') {
          port.post({ id: m.id, ok: true, value: await load(m) });
          return;
        }
        if (m.spare) spare = spare.concat(m.spare).slice(-8);
        const handler = handlers[m.op];
        if (!handler) throw fail(INVALID_ARGUMENT, 'unknown request ' + m.op);
        if (!M) throw fail(INVALID_ARGUMENT, 'the decoder is not loaded');
        const [value, transfer] = handler(m);
        port.post({ id: m.id, ok: true, value }, transfer);
      } catch (e) {
        if (typeof WebAssembly === 'object' && e instanceof WebAssembly.RuntimeError && M) {
          // the module stopped inside a call: nothing it holds can be trusted any more
          M = null;
          e.message = 'the decoder stopped (' + e.message + '); create a new one';
        }
        port.post({
          id: m.id, ok: false,
          error: { code: typeof e.code === 'number' ? e.code : null, message: String(e && e.message || e) },
        });
      }
    });
  });
})();
