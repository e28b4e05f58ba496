// What the package's tests share: the repository's reference streams and their expected
// results, the native tools to compare with, streams made by the encoder, MD5s.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = path.resolve(webDir, '..');
export const conformanceDir = path.join(repoDir, 'tests', 'data', 'conformance');
export const samplePath = path.join(repoDir, 'samples', 'sample.zul');

/** The native build with zuldec and zulenc: ZULDEC_BUILD, else build/ (null when absent). */
export function nativeBuild() {
  const dir = process.env.ZULDEC_BUILD ? path.resolve(process.env.ZULDEC_BUILD) : path.join(repoDir, 'build');
  return fs.existsSync(path.join(dir, 'zuldec')) && fs.existsSync(path.join(dir, 'zulenc')) ? dir : null;
}

export const md5 = (bytes) => crypto.createHash('md5').update(bytes).digest('hex');

/** The reference streams' names. */
export function referenceStreams() {
  return fs.readdirSync(conformanceDir).filter((n) => fs.statSync(path.join(conformanceDir, n)).isDirectory()).sort();
}

/**
 * One reference stream: its bytes and calls, each {flush, offset, size, fragments,
 * expected: {16bit: [result, md5], ref: [...]}} (fragments: undefined for a null list).
 */
export function referenceStream(name) {
  const dir = path.join(conformanceDir, name);
  const bytes = new Uint8Array(fs.readFileSync(path.join(dir, 'calls.bin')));
  const calls = fs.readFileSync(path.join(dir, 'expected.txt'), 'utf8').trim().split('\n').map((line) => {
    const [head, a, b] = line.split('|').map((s) => s.trim().split(/\s+/));
    const expected = { [a[0]]: [Number(a[1]), a[2]], [b[0]]: [Number(b[1]), b[2]] };
    if (head[0] === 'flush') return { flush: true, expected };
    const list = head[3];
    const fragments = list === '-' ? undefined : list === 'none' ? []
      : list.split(',').map((f) => [parseInt(f, 10), f.endsWith('!') ? 1 : 0]);
    return { flush: false, offset: Number(head[1]), size: Number(head[2]), fragments, expected };
  });
  return { name, bytes, calls };
}

let scratch = null;
/** A folder for this run's files, removed at exit. */
export function scratchDir() {
  if (!scratch) {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zuldec-web-'));
    process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
  }
  return scratch;
}

/** A stream made by zulenc --synthetic (null without the native tools). */
export function encoderStream(kind, size, frames, extra = []) {
  const build = nativeBuild();
  if (!build) return null;
  const out = path.join(scratchDir(), `${kind}-${size}-${frames}-${extra.join('')}.zul`);
  if (!fs.existsSync(out))
    execFileSync(path.join(build, 'zulenc'), ['--synthetic', kind, size, '--frames', String(frames), ...extra, '-o', out], { stdio: 'ignore' });
  return out;
}

/** zuldec decode FILE --md5 -q: [{index, size, md5}] per picture. */
export function cliMd5s(file, extra = []) {
  const out = execFileSync(path.join(nativeBuild(), 'zuldec'), ['decode', file, '--md5', '-q', ...extra], { encoding: 'utf8' });
  return out.trim().split('\n').filter((l) => !l.startsWith('all ')).map((l) => {
    const [index, size, sum] = l.split(/\s+/);
    return { index: Number(index), size, md5: sum };
  });
}

/** Whether the module files of a build are in wasm/ (make web). */
export function hasBuild(build) {
  return fs.existsSync(path.join(webDir, 'wasm', `zuldec-${build}.wasm`));
}

/** Fragment lists as the expected files give them, as [length, lost] pairs. */
export function fragmentsText(f) {
  return f === undefined ? '-' : f.map(([l, lost]) => l + (lost ? '!' : '')).join(',');
}
