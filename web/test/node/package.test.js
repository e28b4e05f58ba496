// The package as a user gets it: `npm pack`, installed offline into an empty project, decodes
// the sample from a plain Node script by its name; its types check a TypeScript user of
// every part of the interface; its version is the project's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { hasBuild, md5, repoDir, samplePath, scratchDir, webDir } from '../helpers.mjs';

const npm = (args, cwd) => execFileSync('npm', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const built = ['simd', 'scalar', 'simd-mt'].every(hasBuild);

test('the version is the project\'s', () => {
  const cmake = fs.readFileSync(path.join(repoDir, 'CMakeLists.txt'), 'utf8');
  const version = /project\(zuldec VERSION ([0-9.]+)/.exec(cmake)[1];
  assert.equal(JSON.parse(fs.readFileSync(path.join(webDir, 'package.json'), 'utf8')).version, version);
});

test('npm pack gives a tarball that installs offline and decodes in Node', { skip: !built && 'make web' }, () => {
  const dir = scratchDir();
  const tarball = path.join(dir, npm(['pack', '--silent', '--pack-destination', dir], webDir).trim().split('\n').pop());
  const listing = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).split('\n');
  for (const f of ['src/index.js', 'src/index.d.ts', 'wasm/zuldec-worker.js', 'wasm/package.json', 'wasm/zuldec-simd.wasm',
    'wasm/zuldec-scalar.wasm', 'wasm/zuldec-simd-mt.wasm', 'wasm/zuldec-simd-mt.worker.js', 'viewer/index.html'])
    assert.ok(listing.includes('package/' + f), f);
  assert.ok(!listing.some((f) => f.startsWith('package/test/') || f.includes('node_modules')), 'tests stay out');

  const user = path.join(dir, 'user');
  fs.mkdirSync(user);
  fs.writeFileSync(path.join(user, 'package.json'), '{"name": "user", "version": "1.0.0", "private": true, "type": "module"}\n');
  npm(['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', tarball], user);
  fs.writeFileSync(path.join(user, 'decode.js'), `
import fs from 'node:fs';
import crypto from 'node:crypto';
import { ZulDecoder, streamInfo } from 'zuldec';
const bytes = fs.readFileSync(process.argv[2]);
const out = [];
for (const threads of [1, 2]) {
  const dec = await ZulDecoder.create({ threads });
  let n = 0, first = '';
  for await (const p of dec.pictures(bytes)) if (n++ === 0) first = crypto.createHash('md5').update(p.data).digest('hex');
  out.push([dec.build, dec.threads, n, first]);
  await dec.close();
}
console.log(JSON.stringify({ out, frames: streamInfo(bytes).totals.frames }));
`);
  const r = JSON.parse(execFileSync(process.execPath, ['decode.js', samplePath], { cwd: user, encoding: 'utf8' }));
  const sample = fs.readFileSync(samplePath);
  assert.equal(r.frames, 30);
  assert.deepEqual(r.out.map((o) => o.slice(0, 3)), [['simd', 1, 30], ['simd-mt', 2, 30]]);
  assert.equal(r.out[0][3], r.out[1][3]);
  assert.ok(sample.length > 0 && md5(sample) !== r.out[0][3]);
});

test('the types check a TypeScript user of the interface', { skip: !fs.existsSync(path.join(webDir, 'node_modules', 'typescript')) && 'npm ci in web/ first' }, () => {
  const dir = path.join(scratchDir(), 'types');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'user.ts'), `
import { ZulDecoder, ZulDecError, NotConfiguredError, Picture, codes, frames, frameParams, streamInfo, FrameCutter, pictureBytes } from '${path.join(webDir, 'src', 'index.js')}';
async function run(bytes: Uint8Array): Promise<number> {
  const dec: ZulDecoder = await ZulDecoder.create({ threads: 0, build: 'auto', cpuMask: 0 });
  let n = 0;
  for await (const p of dec.pictures(bytes)) {
    const planes: Uint8Array[] = [p.y, p.cb, p.cr];
    const letter: 'I' | 'P' | 'B' | 'K' = p.type;
    if (typeof VideoFrame !== 'undefined') p.toVideoFrame({ timestamp: p.index * 40000 }).close();
    n += planes.length + letter.length + p.concealed;
  }
  for (const f of frames(bytes)) {
    const size = frameParams(f.bytes);
    if (size) n += pictureBytes(size.width, size.height);
    try {
      const pics: Picture[] = await dec.decode(f.bytes, [[f.bytes.length, 0]]);
      n += pics.length;
    } catch (e) {
      if (e instanceof NotConfiguredError && e.code === codes.NOT_CONFIGURED) n--;
      else if (e instanceof ZulDecError) n -= e.code ?? 0;
    }
  }
  const cutter = new FrameCutter();
  cutter.push(bytes);
  n += cutter.take(true)?.bytes.length ?? 0;
  n += streamInfo(bytes).totals.types['key-predicted'];
  n += (await dec.flush()).length + (await dec.toRGBA(new Uint8Array(6), 2, 2)).length;
  await dec.close();
  return n;
}
run(new Uint8Array(0));
`);
  const tsc = path.join(webDir, 'node_modules', 'typescript', 'bin', 'tsc');
  execFileSync(process.execPath, [tsc, '--noEmit', '--strict', '--target', 'es2022', '--module', 'es2022',
    '--moduleResolution', 'bundler', '--lib', 'es2022,dom,dom.iterable,dom.asynciterable', '--allowJs', 'false', '--skipLibCheck', 'false',
    path.join(dir, 'user.ts')], { encoding: 'utf8' });
});

test('the modules load from a folder of their own (baseUrl), and a wrong one fails without hanging', { skip: !built && 'make web' }, async () => {
  const { ZulDecoder, ZulDecError } = await import('../../src/index.js');
  const { pathToFileURL } = await import('node:url');
  const copy = path.join(scratchDir(), 'assets', 'zuldec');
  fs.cpSync(path.join(webDir, 'wasm'), copy, { recursive: true });
  for (const build of ['scalar', 'simd-mt']) {
    const dec = await ZulDecoder.create({ baseUrl: pathToFileURL(copy + '/'), build, threads: 2 });
    let n = 0;
    for await (const p of dec.pictures(fs.readFileSync(samplePath))) n += p.width === 176;
    await dec.close();
    assert.equal(n, 30, build);
  }
  fs.rmSync(path.join(copy, 'zuldec-simd.wasm'));
  await assert.rejects(ZulDecoder.create({ baseUrl: pathToFileURL(copy + '/'), build: 'simd' }), ZulDecError);
  await assert.rejects(ZulDecoder.create({ baseUrl: pathToFileURL(path.join(scratchDir(), 'nowhere') + '/') }), ZulDecError);
});
