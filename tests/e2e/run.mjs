// Runs every *.test.mjs in this folder, a few files at a time (each file's output printed whole
// when it ends, so files do not interleave); exits non-zero on any failure. Most of a file's time
// is the helper's own waits (reconnects, beats), so files side by side cost little CPU.
// TARN_E2E_JOBS sets how many run at once (default: 4, at most the machine's cores).
import { readdirSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
const jobs = Math.max(1, Number(process.env.TARN_E2E_JOBS) || Math.min(4, availableParallelism()));

function run(f) {
  return new Promise((done) => {
    const child = spawn(process.execPath, ['--test', join(here, f)], { env: process.env });
    const out = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => out.push(d));
    child.on('close', (status) => {
      process.stdout.write(`== ${f}\n`);
      process.stdout.write(Buffer.concat(out));
      done(status === 0);
    });
  });
}

let next = 0;
let failed = 0;
async function worker() {
  while (next < files.length) {
    const f = files[next++];
    if (!(await run(f))) failed++;
  }
}
await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, worker));
console.log(`e2e: ${files.length} file(s), ${failed} failed`);
process.exit(failed ? 1 : 0);
