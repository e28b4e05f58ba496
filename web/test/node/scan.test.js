// The package's scanner against the library's own (the scalar module on this thread) on the
// reference streams, the sample, encoder streams and random bytes, and its stream
// information against `zuldec info --json`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { FrameCutter, frameLength, frameParams, frameType, frames, streamInfo } from '../../src/index.js';
import { encoderStream, hasBuild, nativeBuild, referenceStream, referenceStreams, samplePath, scratchDir } from '../helpers.mjs';
import { libraryScanners, loadModule } from '../wasm_direct.mjs';

// Deterministic bytes: start codes of every kind among noise.
function noise(seed, n) {
  let x = seed >>> 0;
  const b = new Uint8Array(n);
  for (let i = 0; i < n; ++i) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    b[i] = x >>> 24;
    if ((x & 0xff) < 6 && i + 4 < n) {
      b.set([0xff, 0xff, 0xff, [0x08, 0x0a, 0x40, 0x41, 0x7f, 0x80][(x >>> 8) % 6]], i);
      i += 3;
    }
  }
  return b;
}

function inputs() {
  const list = [['sample', new Uint8Array(fs.readFileSync(samplePath))]];
  for (const name of referenceStreams()) list.push([name, referenceStream(name).bytes]);
  const enc = encoderStream('scene', '96x64', 12, ['--bframes', '2', '--kpint', '4', '--slice-height', '1']);
  if (enc) list.push(['encoder', new Uint8Array(fs.readFileSync(enc))]);
  for (let s = 1; s <= 30; ++s) list.push([`noise ${s}`, noise(s, 1 + ((s * 977) % 3000))]);
  return list;
}

test('frame scanner, frame type and frame parameters answer as the library does', { skip: !hasBuild('scalar') && 'no scalar build (make web)' }, async () => {
  const lib = libraryScanners(await loadModule('scalar'));
  let checked = 0;
  for (const [name, bytes] of inputs()) {
    // every tail of the stream, as a reader cutting frame after frame sees it, and short ends
    for (let pos = 0; pos < bytes.length; ) {
      const rest = bytes.subarray(pos);
      const mine = frameLength(rest);
      assert.deepEqual(mine, lib.frameLength(rest), `${name} at ${pos}`);
      for (const n of [0, 1, 3, 4, 5, 11, 12, 13, 14]) {
        const head = rest.subarray(0, n);
        assert.deepEqual(frameLength(head), lib.frameLength(head), `${name} at ${pos}, ${n} bytes`);
        assert.deepEqual(frameParams(head), lib.frameParams(head), `${name} params at ${pos}, ${n} bytes`);
      }
      const frame = rest.subarray(mine.leading, mine.end);
      assert.equal(frameType(frame), lib.frameType(frame), `${name} type at ${pos}`);
      assert.deepEqual(frameParams(frame), lib.frameParams(frame), `${name} params at ${pos}`);
      checked++;
      pos += Math.max(mine.end, 1);
    }
  }
  assert.ok(checked > 500);
});

test('frames cut from pieces of any size are the frames of the whole stream', () => {
  // noise with start codes of every kind, in pieces of random sizes
  let x = 7;
  const next = () => (x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 8;
  for (let t = 0; t < 200; t++) {
    const b = noise(t + 100, next() % 3000);
    const expected = [...frames(b)].map((f) => [f.offset, f.leading, f.bytes.length]);
    const cutter = new FrameCutter();
    const got = [];
    for (let p = 0; p < b.length; ) {
      const k = 1 + (next() % 200);
      cutter.push(b.subarray(p, p + k));
      p += k;
      for (let f; (f = cutter.take()); ) got.push([f.offset, f.leading, f.bytes.length]);
    }
    for (let f; (f = cutter.take(true)); ) got.push([f.offset, f.leading, f.bytes.length]);
    assert.deepEqual(got, expected, `noise ${t}`);
  }
  const whole = new Uint8Array(fs.readFileSync(samplePath));
  const withJunk = new Uint8Array(whole.length + 7);
  withJunk.set([1, 2, 3, 0xff, 0xff, 0xff, 9]);
  withJunk.set(whole, 7);
  for (const bytes of [whole, withJunk, referenceStream(referenceStreams()[0]).bytes]) {
    const expected = [...frames(bytes)].map((f) => [f.offset, f.bytes.length]);
    for (const piece of [1, 3, 100, 4096, bytes.length]) {
      const cutter = new FrameCutter();
      const got = [];
      for (let p = 0; p < bytes.length; p += piece) {
        cutter.push(bytes.subarray(p, p + piece));
        for (let f; (f = cutter.take()); ) got.push([f.offset, f.bytes.length]);
      }
      for (let f; (f = cutter.take(true)); ) got.push([f.offset, f.bytes.length]);
      assert.deepEqual(got, expected, `pieces of ${piece}`);
    }
  }
});

test('stream information is what zuldec info --json reports', { skip: !nativeBuild() && 'no native build' }, () => {
  const sample = new Uint8Array(fs.readFileSync(samplePath));
  const cut = sample.subarray(0, sample.length - 300); // the last slice runs past the end
  const damaged = path.join(scratchDir(), 'cut.zul');
  fs.writeFileSync(damaged, cut);
  for (const file of [samplePath, damaged, encoderStream('pan', '64x48', 9, ['--bframes', '1', '--kpint', '3', '--slice-height', '2'])]) {
    const cli = JSON.parse(execFileSync(path.join(nativeBuild(), 'zuldec'), ['info', file, '--json'], { encoding: 'utf8' }));
    const mine = streamInfo(fs.readFileSync(file));
    assert.equal(mine.frames.length, cli.frames.length);
    mine.frames.forEach((f, i) => {
      const c = cli.frames[i];
      assert.deepEqual([f.offset, f.length, f.leadingBytes, f.type], [c.offset, c.length, c.leading_bytes, c.type], `frame ${i}`);
      assert.deepEqual(f.sequenceHeader && [f.sequenceHeader.width, f.sequenceHeader.height, f.sequenceHeader.sliceHeights.keyPredicted],
        c.sequence_header && [c.sequence_header.width, c.sequence_header.height, c.sequence_header.slice_heights.key_predicted]);
      assert.deepEqual(f.slices.map((s) => [s.offset, s.startRow, s.length, s.truncated, s.type ?? undefined, s.qp ?? undefined]),
        c.slices.map((s) => [s.offset, s.start_row, s.length, s.truncated, s.type, s.qp]), `frame ${i} slices`);
    });
  }
  assert.equal(streamInfo(cut).totals.truncatedSlices, 1);
});
