// The package and the viewer in a real browser: headless Chromium from the system, driven by
// playwright-core, on pages served from this machine's loopback interface. Every reference
// stream through the worker with each build; the build picked by feature detection; the viewer
// playing, pausing, stepping and seeking from the keyboard, drawing the tool's pixels, and
// reporting damaged, foreign and oversized input without hanging.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { findChromium, launch, playwright } from './chromium.mjs';
import { streamInfo } from '../../src/index.js';
import { serve } from '../../tools/serve.mjs';
import { encoderStream, hasBuild, nativeBuild, referenceStreams, repoDir, samplePath, scratchDir } from '../helpers.mjs';
import { maxDifference, readPng } from '../png.mjs';

const missing = !(await playwright()) ? 'playwright-core is not installed (npm ci in web/)'
  : !findChromium() ? 'no chromium on PATH (or in ZULDEC_CHROMIUM)'
    : !['simd', 'scalar', 'simd-mt'].every(hasBuild) ? 'the WebAssembly builds are missing (make web)'
      : !nativeBuild() ? 'no native build with zuldec and zulenc' : false;

let browser, isolated, plain;
const sample = fs.existsSync(samplePath) ? fs.readFileSync(samplePath) : Buffer.alloc(0);
const streams = {};

before(async () => {
  if (missing) return;
  const hd = encoderStream('scene', '1280x720', 24, ['--bframes', '2', '--kpint', '6', '--keyint', '12']);
  streams['720p.zul'] = fs.readFileSync(hd);
  // two sizes: the picture still due at the change comes out first
  const small = fs.readFileSync(encoderStream('pan', '96x64', 5, ['--bframes', '1']));
  streams['sizes.zul'] = Buffer.concat([small, fs.readFileSync(encoderStream('scene', '160x96', 4)), small]);
  let x = 12345;
  streams['random.zul'] = Buffer.from(Array.from({ length: 200000 }, () => ((x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 16) & 255));
  streams['cut.zul'] = sample.subarray(0, Math.floor(sample.length * 0.6));
  // the start codes of a few second slices overwritten: the decoder conceals those slices
  const damaged = Buffer.from(sample);
  for (const f of streamInfo(sample).frames.filter((f) => f.index % 5 === 3 && f.slices.length > 1))
    damaged.fill(0x5a, f.offset + f.slices[1].offset, f.offset + f.slices[1].offset + 4);
  streams['damaged.zul'] = damaged;
  const routes = {};
  for (const [name, bytes] of Object.entries(streams))
    routes['/streams/' + name] = (req, res) => res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length }).end(bytes);
  // a server that announces 1 GiB and sends a few bytes, then nothing
  routes['/streams/huge.zul'] = (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(1 << 30) });
    res.write(sample.subarray(0, 1000));
    setTimeout(() => res.destroy(), 20000).unref();
  };
  isolated = await serve({ root: repoDir, routes });
  plain = await serve({ root: repoDir, routes, isolated: false });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await isolated?.close();
  await plain?.close();
});

async function open(server, url, viewport = { width: 1400, height: 1000 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(server.url + url);
  return page;
}

test('every reference stream in the browser, through the worker: SIMD, scalar and wasm threads', { skip: missing }, async () => {
  const page = await open(isolated, '/web/test/browser/blank.html');
  const result = await page.evaluate(async (names) => {
    const { ZulDecoder } = await import('/web/src/index.js');
    const md5 = (await import('/web/test/browser/md5.js')).md5;
    const load = async (name) => {
      const bytes = new Uint8Array(await (await fetch(`/tests/data/conformance/${name}/calls.bin`)).arrayBuffer());
      const lines = (await (await fetch(`/tests/data/conformance/${name}/expected.txt`)).text()).trim().split('\n');
      return { bytes, calls: lines.map((l) => {
        const [head, a, b] = l.split('|').map((s) => s.trim().split(/\s+/));
        const expected = { [a[0]]: [Number(a[1]), a[2]], [b[0]]: [Number(b[1]), b[2]] };
        if (head[0] === 'flush') return { flush: true, expected };
        const f = head[3];
        const fragments = f === '-' ? undefined : f === 'none' ? [] : f.split(',').map((x) => [parseInt(x, 10), x.endsWith('!') ? 1 : 0]);
        return { offset: +head[1], size: +head[2], fragments, expected };
      }) };
    };
    const all = await Promise.all(names.map(load));
    const out = { calls: 0, mismatches: [], builds: [] };
    for (const [build, column, threads] of [['simd', '16bit', 1], ['scalar', 'ref', 1], ['simd-mt', '16bit', 4]]) {
      for (const [k, s] of all.entries()) {
        const dec = await ZulDecoder.create({ build, threads });
        if (k === 0) out.builds.push([dec.build, dec.threads]);
        const got = [];
        const expected = [];
        for (const [i, c] of s.calls.entries()) {
          let pics;
          try {
            pics = c.flush ? await dec.flush() : await dec.decode(s.bytes.subarray(c.offset, c.offset + c.size), c.fragments);
          } catch (e) {
            pics = e.pictures ?? [];
          }
          const sums = pics.map((p) => md5(p.data));
          const [r, sum] = c.expected[column];
          if (threads === 1) {
            out.calls++;
            if (dec.lastResult !== r || (sums[0] ?? '-') !== sum || sums.length > 1)
              out.mismatches.push(`${build} ${names[k]} call ${i}: ${dec.lastResult} ${sums}, expected ${r} ${sum}`);
          } else {
            got.push(...sums);
            if (sum !== '-') expected.push(sum);
          }
        }
        if (threads > 1 && got.join() !== expected.join()) out.mismatches.push(`${build} ${names[k]}: ${got.length} pictures, expected ${expected.length}`);
        await dec.close();
      }
    }
    return out;
  }, referenceStreams());
  assert.deepEqual(result.builds, [['simd', 1], ['scalar', 1], ['simd-mt', 4]]);
  assert.ok(result.calls > 800);
  assert.deepEqual(result.mismatches, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('feature detection picks threads on a cross-origin isolated page and SIMD elsewhere', { skip: missing }, async () => {
  for (const [server, build, threads] of [[isolated, 'simd-mt', 3], [plain, 'simd', 1]]) {
    const page = await open(server, '/web/test/browser/blank.html');
    const got = await page.evaluate(async () => {
      const { ZulDecoder, detectFeatures } = await import('/web/src/index.js');
      const dec = await ZulDecoder.create({ threads: 3 });
      let n = 0;
      for await (const p of dec.pictures(await fetch('/samples/sample.zul'))) n += p.width > 0;
      await dec.close();
      return { build: dec.build, threads: dec.threads, n, features: detectFeatures() };
    });
    assert.deepEqual([got.build, got.threads, got.n, got.features.simd], [build, threads, 30, true]);
    // modules that are not there: an error, not a hang
    const missingModules = await page.evaluate(async () => {
      const { ZulDecoder } = await import('/web/src/index.js');
      const failures = [];
      for (const baseUrl of ['/nowhere/', '/web/viewer/']) {
        try {
          await ZulDecoder.create({ baseUrl });
        } catch (e) {
          failures.push(e.name);
        }
      }
      return failures;
    });
    assert.deepEqual(missingModules, ['ZulDecError', 'ZulDecError']);
    await page.close();
  }
});

test('pictures as WebCodecs VideoFrames hold the decoded planes', { skip: missing }, async () => {
  const page = await open(plain, '/web/test/browser/blank.html');
  const got = await page.evaluate(async () => {
    const { ZulDecoder } = await import('/web/src/index.js');
    const dec = await ZulDecoder.create({ threads: 1 });
    const out = [];
    for await (const p of dec.pictures(await fetch('/samples/sample.zul'))) {
      if (p.index > 2) continue;
      const frame = p.toVideoFrame({ timestamp: p.index * 40000 });
      const copy = new Uint8Array(frame.allocationSize());
      await frame.copyTo(copy);
      out.push({ format: frame.format, w: frame.codedWidth, ts: frame.timestamp, same: copy.every((v, i) => v === p.data[i]) && copy.length === p.data.length });
      frame.close();
    }
    await dec.close();
    return out;
  });
  assert.deepEqual(got, [0, 1, 2].map((i) => ({ format: 'I420', w: 176, ts: i * 40000, same: true })));
  // an odd size: the frame leaves out the last column and row, the rest is the picture's
  const odd = await page.evaluate(async () => {
    const { ZulDecoder } = await import('/web/src/index.js');
    const bytes = new Uint8Array(await (await fetch('/samples/sample.zul')).arrayBuffer());
    bytes.set([0, 175, 0, 143], 4); // the sequence header's width and height
    const dec = await ZulDecoder.create({ threads: 1 });
    for await (const p of dec.pictures(bytes)) {
      const frame = p.toVideoFrame();
      const copy = new Uint8Array(frame.allocationSize());
      await frame.copyTo(copy);
      const rows = [];
      for (let y = 0; y < 142; ++y) rows.push(copy.subarray(y * 174, y * 174 + 174).every((v, x) => v === p.y[y * 175 + x]));
      const cb = copy.subarray(174 * 142, 174 * 142 + 87 * 71).every((v, i) => v === p.cb[Math.floor(i / 87) * 87 + (i % 87)]);
      const [w, h] = [frame.codedWidth, frame.codedHeight];
      frame.close();
      await dec.close();
      return { w, h, size: [p.width, p.height], luma: rows.every(Boolean), cb };
    }
  });
  assert.deepEqual(odd, { w: 174, h: 142, size: [175, 143], luma: true, cb: true });
  await page.close();
});

async function waitState(page, states, timeout = 30000) {
  await page.waitForFunction((s) => s.includes(window.zuldecViewer.state), states, { timeout });
  return page.evaluate(() => {
    const v = window.zuldecViewer;
    return { state: v.state, shown: v.shown, rendered: v.rendered, pictures: v.order.length, error: v.error, warning: v.warning,
      concealed: v.concealedSlices, renderer: v.renderer, types: v.order.map((e) => e.type).join(''),
      stats: document.getElementById('stats').textContent, errorShown: !document.getElementById('error').hidden,
      warningShown: !document.getElementById('warning').hidden };
  });
}

test('the viewer plays the sample, a 720p stream and one that changes size to the end', { skip: missing }, async () => {
  for (const [src, pictures] of [['/samples/sample.zul', 30], ['/streams/720p.zul', 24], ['/streams/sizes.zul', 14]]) {
    const page = await open(isolated, `/web/viewer/?src=${src}&fps=60`);
    const v = await waitState(page, ['ended', 'error'], 60000);
    assert.equal(v.state, 'ended', v.error);
    assert.equal(v.rendered, v.pictures);
    assert.equal(v.shown, v.pictures - 1);
    assert.equal(v.pictures, pictures);
    assert.match(v.stats, /decoding \d+ pictures\/s \(simd-mt, \d threads?\)/);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('a paused picture on the page is the tool\'s PNG of it, drawn by WebGL and by the converter', { skip: missing }, async () => {
  const dir = path.join(scratchDir(), 'viewer-png');
  execFileSync(path.join(nativeBuild(), 'zuldec'), ['decode', samplePath, '--png', dir, '-q']);
  for (const renderer of ['webgl', 'library']) {
    for (const index of [0, 7, 29]) {
      const page = await open(plain, `/web/viewer/?src=/samples/sample.zul&pause=${index}&renderer=${renderer}`);
      await page.waitForFunction((i) => window.zuldecViewer.state === 'paused' && window.zuldecViewer.shown === i, index, { timeout: 30000 });
      assert.equal(await page.evaluate(() => window.zuldecViewer.renderer), renderer);
      const png = readPng(fs.readFileSync(path.join(dir, String(index).padStart(6, '0') + '.png')));
      // the canvas as laid out: its box snapped to whole pixels, at the picture's size
      const box = await page.locator('#picture').boundingBox();
      const shot = readPng(await page.screenshot({ clip: { x: Math.round(box.x), y: Math.round(box.y), width: png.width, height: png.height } }));
      assert.deepEqual([shot.width, shot.height], [png.width, png.height]);
      assert.ok(maxDifference(shot.rgba, png.rgba) <= 0, `${renderer} picture ${index}: off by ${maxDifference(shot.rgba, png.rgba)}`);
      await page.close();
    }
  }
});

test('the keyboard plays, pauses, steps and seeks to intra and key pictures', { skip: missing }, async () => {
  const page = await open(isolated, '/web/viewer/?src=/streams/720p.zul&pause=0');
  await page.waitForFunction(() => window.zuldecViewer.state === 'paused' && window.zuldecViewer.shown === 0, null, { timeout: 30000 });
  const shown = () => page.evaluate(() => window.zuldecViewer.shown);
  const settle = () => page.waitForFunction(() => window.zuldecViewer.state === 'paused', null, { timeout: 20000 });
  const types = await page.evaluate(() => window.zuldecViewer.order.map((e) => e.type).join(''));
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => window.zuldecViewer.shown === 1, null, { timeout: 20000 });
  await page.keyboard.press('ArrowDown'); // the next intra or key picture
  await settle();
  const key = types.slice(2).search(/[IK]/) + 2;
  await page.waitForFunction((k) => window.zuldecViewer.shown === k, key, { timeout: 20000 });
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction((k) => window.zuldecViewer.shown > k, key, { timeout: 20000 });
  const next = await shown();
  assert.match(types[next], /[IK]/);
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction((k) => window.zuldecViewer.shown === k - 1 && window.zuldecViewer.state === 'paused', next, { timeout: 20000 });
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction((k) => window.zuldecViewer.shown === k && window.zuldecViewer.state === 'paused', key, { timeout: 20000 });
  await page.keyboard.press(' ');
  assert.equal(await page.evaluate(() => window.zuldecViewer.state), 'playing');
  const v = await waitState(page, ['ended'], 30000);
  assert.equal(v.shown, v.pictures - 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('foreign, cut, damaged and oversized input is reported on the page, which stays alive', { skip: missing }, async () => {
  const cases = [
    ['/streams/random.zul', 'error', /not a ZulDec stream/],
    ['/streams/huge.zul', 'error', /announces 1\.0 GiB, more than the viewer holds/],
    ['/streams/cut.zul', 'ended', /cut short/],
    ['/streams/damaged.zul', 'ended', null],
    ['/streams/none.zul', 'error', /404/],
  ];
  for (const [src, state, message] of cases) {
    const page = await open(isolated, `/web/viewer/?src=${src}&fps=60`);
    const v = await waitState(page, ['error', 'ended'], 30000);
    assert.equal(v.state, state, `${src}: ${v.error}`);
    if (state === 'error') {
      assert.ok(v.errorShown);
      assert.match(v.error, message);
    } else if (message) {
      assert.ok(v.warningShown);
      assert.match(v.warning, message);
    }
    if (src.includes('damaged') || src.includes('cut')) {
      assert.ok(v.concealed > 0, `${src}: concealed slices are counted`);
      assert.match(v.stats, /slices concealed in \d+ pictures/);
      assert.ok(await page.locator('#strip .concealed').count() > 0);
    }
    assert.equal(await page.evaluate(() => 6 * 7), 42); // the tab still answers
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('the viewer opens a picked file and a dropped one', { skip: missing }, async () => {
  const random = path.join(scratchDir(), 'random.zul');
  fs.writeFileSync(random, streams['random.zul']);
  const page = await open(plain, '/web/viewer/?fps=60');
  await page.setInputFiles('#file', samplePath);
  let v = await waitState(page, ['ended', 'error']);
  assert.deepEqual([v.state, v.rendered, v.renderer], ['ended', 30, 'webgl']);
  await page.setInputFiles('#file', random);
  v = await waitState(page, ['error']);
  assert.match(v.error, /^random\.zul: not a ZulDec stream/);
  await page.evaluate(async () => {
    const bytes = await (await fetch('/samples/sample.zul')).arrayBuffer();
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'dropped.zul'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => window.zuldecViewer.state === 'ended' && window.zuldecViewer.rendered === 30, null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.zuldecViewer.error), null);
  assert.deepEqual(page.errors, []);
  await page.close();
});
