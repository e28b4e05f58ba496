// The README's example of the package, run as it stands on the sample (its URL a data: URL).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { hasBuild, repoDir, samplePath, scratchDir, webDir } from '../helpers.mjs';

test('the README\'s example runs on the sample', { skip: !hasBuild('simd') && 'make web' }, () => {
  const readme = fs.readFileSync(path.join(repoDir, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## In the browser'));
  const code = /```js\n([\s\S]*?)```/.exec(section)[1];
  assert.match(code, /const url = 'clip.zul';/);
  const url = 'data:application/octet-stream;base64,' + fs.readFileSync(samplePath).toString('base64');
  const script = path.join(scratchDir(), 'readme-example.mjs');
  fs.writeFileSync(script, code
    .replace("from 'zuldec'", `from ${JSON.stringify(path.join(webDir, 'src', 'index.js'))}`)
    .replace("const url = 'clip.zul';", `const url = ${JSON.stringify(url)};`));
  const out = execFileSync(process.execPath, [script], { encoding: 'utf8' }).trim().split('\n');
  assert.equal(out[0], `simd-mt ${os.availableParallelism()}`); // threads: 0 is one per processor
  assert.equal(out.filter((l) => / [IPBK] 176 144 0$/.test(l)).length, 30);
  const concealed = out.filter((l) => /^\d+ 5 [1-9]\d*$/.test(l));
  assert.equal(concealed.length, 1, 'frame 5 comes out with concealed slices');
  assert.equal(out[out.length - 1], '1');
});
