// A build's module loaded on the calling thread, for tests that ask the library itself.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { webDir } from './helpers.mjs';

export async function loadModule(build = 'scalar') {
  const require = createRequire(import.meta.url);
  const factory = require(path.join(webDir, 'wasm', `zuldec-${build}.js`));
  return factory({ wasmBinary: fs.readFileSync(path.join(webDir, 'wasm', `zuldec-${build}.wasm`)) });
}

/** The library's scanners over bytes copied into the module. */
export function libraryScanners(M) {
  const withBytes = (bytes, pad, f) => {
    const p = M._malloc(bytes.length + pad + 1);
    M.HEAPU8.fill(0, p, p + bytes.length + pad + 1);
    M.HEAPU8.set(bytes, p);
    try {
      return f(p);
    } finally {
      M._free(p);
    }
  };
  const words = M._malloc(16);
  const i32 = () => new Int32Array(M.HEAPU8.buffer, words, 4);
  return {
    frameLength(bytes) {
      return withBytes(bytes, 0, (p) => {
        i32()[0] = 0;
        const end = M._get_frame_length(p, bytes.length, words);
        return { end, leading: i32()[0] };
      });
    },
    // get_frame_type reads 12 bytes: shorter input is given zeros after it
    frameType: (bytes) => withBytes(bytes, 12, (p) => M._get_frame_type(p)),
    frameParams(bytes) {
      return withBytes(bytes, 0, (p) => {
        const r = M._zuldec_frame_params(p, bytes.length, words, words + 4);
        return r === 1 ? { width: i32()[0], height: i32()[1] } : null;
      });
    },
  };
}
