// Every reference stream through the package in Node, call by call: each decode() result and
// the MD5 of the picture it copied, with the SIMD build (its SSE2 routines carry the 16-bit
// inverse transform) and the scalar build (the portable routines); with wasm threads, the
// pictures the synchronous interface copies, in the same order, at several thread counts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ZulDecoder } from '../../src/index.js';
import { hasBuild, md5, referenceStream, referenceStreams } from '../helpers.mjs';

const streams = referenceStreams().map(referenceStream);

async function replay(dec, stream) {
  const results = [];
  for (const c of stream.calls) {
    let pics;
    try {
      pics = c.flush ? await dec.flush() : await dec.decode(stream.bytes.subarray(c.offset, c.offset + c.size), c.fragments);
    } catch (e) {
      assert.ok(typeof e.code === 'number', String(e));
      pics = e.pictures ?? [];
    }
    results.push({ result: dec.lastResult, pictures: pics.map((p) => md5(p.data)) });
  }
  return results;
}

// cpuMask 0: the portable routines, also inside the SIMD build
for (const [build, column, cpuMask] of [['simd', '16bit'], ['scalar', 'ref'], ['simd', 'ref', 0]]) {
  const what = `${build} build${cpuMask === 0 ? ' with the portable routines' : ''}`;
  test(`every reference stream call by call: ${what} against the ${column} results`, { skip: !hasBuild(build) && `no ${build} build (make web)` }, async () => {
    const mismatches = [];
    let calls = 0;
    for (const s of streams) {
      const dec = await ZulDecoder.create({ build, threads: 1, cpuMask });
      assert.equal(dec.build, build);
      const got = await replay(dec, s);
      await dec.close();
      s.calls.forEach((c, i) => {
        const [result, sum] = c.expected[column];
        const g = got[i];
        calls++;
        const shown = g.pictures.length ? g.pictures[0] : '-';
        if (g.result !== result || shown !== sum || g.pictures.length > 1)
          mismatches.push(`${s.name} call ${i}: ${g.result} ${g.pictures.join(',') || '-'}, expected ${result} ${sum}`);
      });
    }
    assert.ok(calls > 400, 'the reference streams are there');
    assert.deepEqual(mismatches, []);
  });
}

test('wasm threads: the pictures decode() copies, in order, at 1, 2, 3 and 8 threads', { skip: !hasBuild('simd-mt') && 'no simd-mt build (make web)' }, async () => {
  for (const threads of [1, 2, 3, 8]) {
    const mismatches = [];
    for (const s of streams) {
      const expected = s.calls.map((c) => c.expected['16bit'][1]).filter((m) => m !== '-');
      const dec = await ZulDecoder.create({ build: 'simd-mt', threads });
      assert.equal(dec.threads, threads);
      const got = (await replay(dec, s)).flatMap((r) => r.pictures);
      await dec.close();
      if (JSON.stringify(got) !== JSON.stringify(expected)) mismatches.push(`${s.name}: ${got.length} pictures, expected ${expected.length}`);
    }
    assert.deepEqual(mismatches, [], `${threads} threads`);
  }
});
