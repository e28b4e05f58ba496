// ZulDec in the browser and in Node: the decoder in a worker, the frame scanner and stream
// information, the library's result codes as errors.
export { ZulDecoder } from './decoder.js';
export { Picture } from './picture.js';
export { codes, ZulDecError, NotConfiguredError, NoMemoryError, InvalidArgumentError } from './errors.js';
export { frameLength, frames, FrameCutter, frameParams, frameType, frameInfo, streamInfo, codingTypes } from './scan.js';
export { detectFeatures, chooseBuild } from './features.js';

/** Largest width or height a sequence header may announce. */
export const MAX_DIMENSION = 4096;

/** Bytes of a decoded picture: width*height + 2*(width>>1)*(height>>1); 0 for a size never taken. */
export function pictureBytes(width, height) {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0) return 0;
  if (width > MAX_DIMENSION || height > MAX_DIMENSION) return 0;
  return width * height + 2 * (width >> 1) * (height >> 1);
}

/** Processor feature bits for cpuMask (as ZULDEC_CPU_* in zuldec.h). */
export const cpu = Object.freeze({ MMX: 1, INTEGER_SSE: 2, SSE2: 4, AVX2: 8, ALL: 0xffffffff });
