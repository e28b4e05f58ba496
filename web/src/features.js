// Which WebAssembly build runs here: SIMD128 (with bulk memory) where the engine validates it,
// wasm threads where shared memory can be had (a cross-origin isolated page, or Node).

// A function that uses a SIMD128 instruction (i8x16.splat of i32.const 0, dropped).
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0, 10, 9, 1, 7, 0, 65, 0, 253, 15, 26, 11,
]);

// A function that uses a bulk memory instruction (memory.fill); the SIMD builds copy and fill
// with them.
const BULK_MEMORY_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0, 5, 3, 1, 0, 1, 10, 13, 1, 11, 0, 65, 0, 65, 0, 65,
  0, 252, 11, 0, 11,
]);

/** @returns {{simd: boolean, threads: boolean, processors: number}} */
export function detectFeatures() {
  let simd = false;
  try {
    simd = typeof WebAssembly === 'object' && WebAssembly.validate(SIMD_PROBE) && WebAssembly.validate(BULK_MEMORY_PROBE);
  } catch {
    simd = false;
  }
  let threads = false;
  try {
    const isolated = typeof crossOriginIsolated === 'undefined' ? isNode() : crossOriginIsolated === true;
    threads = isolated && typeof SharedArrayBuffer === 'function' &&
      new WebAssembly.Memory({ initial: 1, maximum: 1, shared: true }).buffer instanceof SharedArrayBuffer;
  } catch {
    threads = false;
  }
  // 0 when the environment does not say (Node 20 has no navigator)
  let processors = 0;
  if (typeof navigator === 'object' && navigator && navigator.hardwareConcurrency) processors = navigator.hardwareConcurrency;
  return { simd, threads, processors };
}

export function isNode() {
  return typeof process === 'object' && !!(process.versions && process.versions.node) &&
    typeof window === 'undefined' && typeof WorkerGlobalScope === 'undefined';
}

/**
 * The build for the options: 'simd-mt' for several threads where threads can run, else
 * 'simd' where SIMD128 validates, else 'scalar'. options.build forces one.
 */
export function chooseBuild(threads, build, features) {
  if (build && build !== 'auto') {
    if (!['simd', 'scalar', 'simd-mt'].includes(build)) throw new TypeError('unknown build ' + build);
    return build;
  }
  if (threads !== 1 && features.threads && features.simd) return 'simd-mt';
  return features.simd ? 'simd' : 'scalar';
}
