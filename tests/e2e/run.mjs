// Runs every *.test.mjs in this folder, one after another; exits non-zero on any failure.
import { readdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
let failed = 0;
for (const f of files) {
  const r = spawnSync(process.execPath, ['--test', join(here, f)], { stdio: 'inherit', env: process.env });
  if (r.status !== 0) failed++;
}
console.log(`e2e: ${files.length} file(s), ${failed} failed`);
process.exit(failed ? 1 : 0);
