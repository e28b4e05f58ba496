// Whole streams through the package's stream iterator against the command-line tool (every
// picture's MD5, the last one and those due at a size change included), from every kind of
// source, with each build; what each picture says about itself; refusals as errors with the
// library's codes; concealment of lost fragments; the library's converter against the tool's
// PNG pictures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { NoMemoryError, NotConfiguredError, ZulDecoder, ZulDecError, frames, streamInfo } from '../../src/index.js';
import { cliMd5s, encoderStream, hasBuild, md5, nativeBuild, samplePath, scratchDir } from '../helpers.mjs';
import { readPng } from '../png.mjs';

const native = nativeBuild();

function sizeChangeStream() {
  const a = fs.readFileSync(encoderStream('scene', '64x48', 5));
  const b = fs.readFileSync(encoderStream('pan', '80x64', 4, ['--bframes', '1']));
  const file = path.join(scratchDir(), 'sizes.zul');
  fs.writeFileSync(file, Buffer.concat([a, b, a]));
  return file;
}

const sources = {
  bytes: (b) => b,
  'ReadableStream of 1000-byte pieces': (b) => new ReadableStream({
    start(c) {
      for (let p = 0; p < b.length; p += 1000) c.enqueue(b.slice(p, p + 1000));
      c.close();
    },
  }),
  Blob: (b) => new Blob([b]),
  'async iterable of 7-byte pieces': (b) => (async function* () {
    for (let p = 0; p < b.length; p += 7) yield b.subarray(p, p + 7);
  })(),
};

test('stream pictures are the tool\'s, from every kind of source and with every build', { skip: !native && 'no native build' }, async () => {
  const files = [samplePath, encoderStream('fractal', '176x144', 20, ['--bframes', '2', '--kpint', '6', '--slice-height', '3']), sizeChangeStream(),
    encoderStream('scene', '1280x720', 8, ['--bframes', '2', '--kpint', '3'])];
  const builds = [['simd', 1, []], ['scalar', 1, ['--cpu', 'ref']], ['simd-mt', 3, []]].filter(([b]) => hasBuild(b));
  assert.ok(builds.length > 0, 'make web first');
  for (const file of files) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    for (const [build, threads, cpu] of builds) {
      const expected = cliMd5s(file, cpu).map((p) => `${p.size} ${p.md5}`);
      for (const [kind, make] of Object.entries(sources)) {
        if (build !== 'simd' && kind !== 'bytes') continue;
        const dec = await ZulDecoder.create({ build, threads });
        const got = [];
        for await (const p of dec.pictures(make(bytes))) got.push(`${p.width}x${p.height} ${md5(p.data)}`);
        await dec.close();
        assert.deepEqual(got, expected, `${path.basename(file)}, ${build}, ${kind}`);
      }
    }
  }
});

test('each picture tells its type, planes and the frame it came from, in display order', { skip: !hasBuild('simd') && 'make web' }, async () => {
  const file = encoderStream('scene', '96x64', 16, ['--bframes', '2', '--kpint', '5']) ?? samplePath;
  const bytes = new Uint8Array(fs.readFileSync(file));
  const info = streamInfo(bytes);
  // display order: bidirectional pictures at once, the others one frame late
  const order = [];
  let pending = null;
  for (const f of info.frames) {
    if (f.codingType === 2) order.push(f);
    else {
      if (pending) order.push(pending);
      pending = f;
    }
  }
  order.push(pending);
  for (const [build, threads] of [['simd', 1], ['simd-mt', 2]]) {
    if (!hasBuild(build)) continue;
    const dec = await ZulDecoder.create({ build, threads });
    const pics = [];
    for await (const p of dec.pictures(bytes)) pics.push(p);
    await dec.close();
    assert.equal(pics.length, order.length);
    pics.forEach((p, i) => {
      assert.equal(p.index, i);
      assert.equal(p.frameIndex, order[i].index, `${build}: picture ${i}`);
      assert.equal(p.codingType, order[i].codingType);
      assert.equal(p.type, 'IPBK'[order[i].codingType]);
      assert.equal(p.concealed, 0);
      assert.equal(p.y.length, p.width * p.height);
      assert.equal(p.cb.length, (p.width >> 1) * (p.height >> 1));
      assert.equal(p.cr.byteOffset, p.y.length + p.cb.length);
      assert.equal(p.data.buffer, p.buffer);
    });
  }
});

test('refusals are errors carrying the library\'s codes', { skip: !hasBuild('scalar') && 'make web' }, async () => {
  const sample = new Uint8Array(fs.readFileSync(samplePath));
  const [first, second] = [...frames(sample)].map((f) => f.bytes);
  const dec = await ZulDecoder.create({ build: 'scalar' });
  await assert.rejects(dec.decode(second), (e) => e instanceof NotConfiguredError && e instanceof ZulDecError && e.code === -1);
  assert.equal(dec.lastResult, -1);
  assert.deepEqual(await dec.decode(first), []); // -4: output runs one frame late
  assert.equal(dec.lastResult, -4);
  const huge = first.slice();
  huge.set([0x10, 0x01], 4); // width 4097
  await assert.rejects(dec.decode(huge), (e) => e instanceof NoMemoryError && e.code === -2);
  await assert.rejects(dec.decode(second), NotConfiguredError); // as a new decoder
  await assert.rejects(dec.decode(first, [[-1, 0]]), TypeError); // checked before it is sent
  await assert.rejects(dec.decode(first, 'all'), TypeError);
  await dec.close();

  for (const junk of [new Uint8Array(0), new Uint8Array(5000).map((_, i) => (i * 7919) & 255)]) {
    const d = await ZulDecoder.create({ build: 'scalar' });
    await assert.rejects(async () => {
      for await (const p of d.pictures(junk)) assert.fail('a picture from ' + p.width);
    }, (e) => e instanceof NotConfiguredError && e.code === -1 && /not a ZulDec stream/.test(e.message));
    await d.close();
  }
  await assert.rejects(ZulDecoder.create({ build: 'nope' }), TypeError);
  await assert.rejects(ZulDecoder.create({ threads: -1 }), TypeError);
});

test('slices of lost fragments are concealed, as the library conceals them', { skip: !hasBuild('scalar') && 'make web' }, async () => {
  const list = [...frames(new Uint8Array(fs.readFileSync(samplePath)))].map((f) => f.bytes);
  const run = async (lose) => {
    const dec = await ZulDecoder.create({ build: 'scalar' });
    const out = [];
    for (const [i, f] of list.entries()) {
      const pics = i === 5 && lose ? await dec.decode(f.subarray(0, 100), [[100, 0], [f.length - 100, 1]]) : await dec.decode(f);
      out.push(...pics);
    }
    out.push(...(await dec.flush()));
    await dec.close();
    return out;
  };
  const whole = await run(false);
  const lossy = await run(true);
  assert.equal(lossy.length, whole.length);
  const hit = lossy.filter((p) => p.concealed > 0);
  assert.equal(hit.length, 1);
  assert.equal(hit[0].frameIndex, 5);
  assert.ok(hit[0].concealed <= hit[0].slices);
  assert.notEqual(md5(hit[0].data), md5(whole[hit[0].index].data));
  assert.equal(whole.filter((p) => p.concealed > 0).length, 0);
});

test('the library\'s converter gives the tool\'s PNG pictures', { skip: (!native || !hasBuild('simd')) && 'needs the native build and make web' }, async () => {
  const dir = path.join(scratchDir(), 'png');
  execFileSync(path.join(native, 'zuldec'), ['decode', samplePath, '--png', dir, '--frames', '4', '-q']);
  const dec = await ZulDecoder.create({ build: 'simd' });
  let n = 0;
  for await (const p of dec.pictures(fs.readFileSync(samplePath))) {
    if (p.index >= 4) break;
    const png = readPng(fs.readFileSync(path.join(dir, String(p.index).padStart(6, '0') + '.png')));
    assert.deepEqual([png.width, png.height], [p.width, p.height]);
    assert.ok(Buffer.from(await dec.toRGBA(p)).equals(Buffer.from(png.rgba)), `picture ${p.index}`);
    n++;
  }
  await dec.close();
  assert.equal(n, 4);
});

test('released pictures\' buffers carry later pictures, which stay exact', { skip: !hasBuild('simd') && 'make web' }, async () => {
  const bytes = new Uint8Array(fs.readFileSync(samplePath));
  const expected = [];
  const plain = await ZulDecoder.create({ build: 'simd', threads: 1 });
  for await (const p of plain.pictures(bytes)) expected.push(md5(p.data));
  await plain.close();
  for (const [build, threads] of [['simd', 1], ['simd-mt', 2]]) {
    if (!hasBuild(build)) continue;
    const dec = await ZulDecoder.create({ build, threads });
    const released = [];
    const got = [];
    for await (const p of dec.pictures(bytes)) {
      got.push(md5(p.data));
      p.release();
      released.push(p.data);
    }
    // a released buffer moves to the worker with a later request (it is then detached here)
    const moved = released.filter((d) => d.buffer.byteLength === 0).length;
    assert.ok(moved >= released.length - 8, `${build}: ${moved} of ${released.length} buffers went back`);
    await dec.close();
    assert.deepEqual(got, expected, build);
  }
});
