// Pictures per second of the WebAssembly builds in Node and in headless Chromium beside the
// native build on one thread (its default routines and the SSE2 set, --cpu 7), on 720p and
// 1080p IBBP streams made by zulenc --synthetic. The machine is shared and noisy: every round
// runs each contender once, side by side, and the best round counts; compare the ratios.
//   node web/bench/bench.mjs [--native build] [--rounds 5] [--frames 60] [--builds simd,scalar]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { ZulDecoder, frames } from '../src/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const native = path.resolve(option('--native', path.join(repo, 'build')));
const rounds = Number(option('--rounds', 5));
const count = Number(option('--frames', 60));
const builds = option('--builds', 'simd').split(',');
const withBrowser = !args.includes('--no-browser');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zuldec-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const streams = [];
for (const [kind, size] of [['scene', '1280x720'], ['fractal', '1280x720'], ['scene', '1920x1080'], ['fractal', '1920x1080']]) {
  const file = path.join(work, `${kind}-${size}.zul`);
  execFileSync(path.join(native, 'zulenc'), ['--synthetic', kind, size, '--frames', String(count), '--bframes', '2', '--keyint', '30', '-o', file], { stdio: 'ignore' });
  streams.push({ name: `${kind} ${size} IBBP`, file, bytes: new Uint8Array(fs.readFileSync(file)) });
}

function timeNative(file, cpu) {
  const t0 = process.hrtime.bigint();
  execFileSync(path.join(native, 'zuldec'), ['decode', file, '--threads', '1', '-q', ...(cpu ? ['--cpu', cpu] : [])]);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// Node: the stream iterator, each picture released once counted (as a player releases what
// it has drawn).
async function timeNode(dec, bytes) {
  await dec.reset();
  const t0 = performance.now();
  let n = 0, lib = 0;
  for await (const p of dec.pictures(bytes)) {
    n++;
    lib += p.decodeMs;
    p.release();
  }
  return { ms: performance.now() - t0, n, lib };
}

let page = null, browser = null, server = null;
if (withBrowser) {
  try {
    const { launch } = await import('../test/browser/chromium.mjs');
    const { serve } = await import('../tools/serve.mjs');
    const routes = {};
    for (const [i, s] of streams.entries()) routes[`/bench/${i}.zul`] = (req, res) => res.writeHead(200, { 'Content-Length': s.bytes.length }).end(s.bytes);
    server = await serve({ root: repo, routes, isolated: false });
    browser = await launch();
    page = await browser.newPage();
    await page.goto(server.url + '/web/test/browser/blank.html');
  } catch (e) {
    console.log('no browser figures:', e.message);
    page = null;
  }
}

async function timeBrowser(build, i) {
  return page.evaluate(async ([build, i]) => {
    const { ZulDecoder } = await import('/web/src/index.js');
    globalThis.benchDecoders ??= {};
    const dec = (globalThis.benchDecoders[build] ??= await ZulDecoder.create({ build, threads: 1 }));
    globalThis.benchStreams ??= {};
    const bytes = (globalThis.benchStreams[i] ??= new Uint8Array(await (await fetch(`/bench/${i}.zul`)).arrayBuffer()));
    await dec.reset();
    const t0 = performance.now();
    let n = 0, lib = 0;
    for await (const p of dec.pictures(bytes)) {
      n++;
      lib += p.decodeMs;
      p.release();
    }
    return { ms: performance.now() - t0, n, lib };
  }, [build, i]);
}

const decoders = {};
for (const b of builds) decoders[b] = await ZulDecoder.create({ build: b, threads: 1 });
const best = {};
const keep = (key, v) => { best[key] = Math.max(best[key] ?? 0, v); };
for (let r = 0; r < rounds; ++r) {
  for (const [i, s] of streams.entries()) {
    const pictures = [...frames(s.bytes)].length;
    keep(`${i} native default`, (1000 * pictures) / timeNative(s.file, null));
    keep(`${i} native sse2 (--cpu 7)`, (1000 * pictures) / timeNative(s.file, '7'));
    for (const b of builds) {
      const t = await timeNode(decoders[b], s.bytes);
      keep(`${i} node ${b}`, (1000 * t.n) / t.ms);
      keep(`${i} node ${b}, library only`, (1000 * t.n) / t.lib);
      if (page) {
        const c = await timeBrowser(b, i);
        keep(`${i} chromium ${b}`, (1000 * c.n) / c.ms);
        keep(`${i} chromium ${b}, library only`, (1000 * c.n) / c.lib);
      }
    }
  }
}
for (const d of Object.values(decoders)) await d.close();
await browser?.close();
await server?.close();

console.log(`pictures/s, best of ${rounds} rounds, one thread (${os.cpus()[0].model})`);
for (const [i, s] of streams.entries()) {
  const sse2 = best[`${i} native sse2 (--cpu 7)`];
  console.log(`\n${s.name}, ${count} frames, ${(s.bytes.length / 1024).toFixed(0)} KiB`);
  for (const [key, v] of Object.entries(best).filter(([k]) => k.startsWith(`${i} `)))
    console.log(`  ${key.slice(key.indexOf(' ') + 1).padEnd(34)} ${v.toFixed(0).padStart(6)}   ${((100 * v) / sse2).toFixed(0).padStart(4)} % of the native SSE2 set`);
}
