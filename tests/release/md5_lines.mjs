// The lines of `zuldec decode --md5` for a stream, through the npm package installed in the
// project this script is copied into (scripts/dist-test.sh): one `INDEX WxH MD5` line per
// picture (` concealed=N` after it when slices were concealed), then `all COUNT MD5`; the
// build the package chose goes to standard error.
//   node md5_lines.mjs STREAM [THREADS]     (default 1; 0: one per processor, wasm threads)
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { ZulDecoder } from 'zuldec';

const bytes = new Uint8Array(await readFile(process.argv[2]));
const every = createHash('md5');
let count = 0;
const dec = await ZulDecoder.create({ threads: Number(process.argv[3] ?? 1) });
for await (const pic of dec.pictures(bytes)) {
  const one = createHash('md5');
  for (const plane of [pic.y, pic.cb, pic.cr]) {
    one.update(plane);
    every.update(plane);
  }
  count += 1;
  const concealed = pic.concealed > 0 ? ` concealed=${pic.concealed}` : '';
  console.log(`${pic.index} ${pic.width}x${pic.height} ${one.digest('hex')}${concealed}`);
}
await dec.close();
console.log(`all ${count} ${every.digest('hex')}`);
console.error(`${dec.build} at ${dec.threads} threads`);
