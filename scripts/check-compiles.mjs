// Whether every unit of a configured build still compiles, without building it: each command of
// the build folder's compile_commands.json runs once more with -fsyntax-only (parsed and checked,
// templates instantiated, nothing generated or written). Far cheaper than an optimised build, so
// scripts/test can run it on idle cores and still learn when a plain optimised build breaks.
// Usage: node scripts/check-compiles.mjs <build folder> [parallel jobs]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [folder, jobsArg] = process.argv.slice(2);
if (!folder) {
  console.error('usage: check-compiles.mjs <build folder> [jobs]');
  process.exit(2);
}
const jobs = Math.max(1, Number(jobsArg) || 1);
const units = JSON.parse(readFileSync(join(folder, 'compile_commands.json'), 'utf8'));

function check(unit) {
  return new Promise((done) => {
    // CMake's Makefile generator writes one shell command per unit; others write the arguments.
    const child = unit.arguments
      ? spawn(unit.arguments[0], [...unit.arguments.slice(1), '-fsyntax-only'], { cwd: unit.directory })
      : spawn('/bin/sh', ['-c', `${unit.command} -fsyntax-only`], { cwd: unit.directory });
    let said = '';
    child.stdout.on('data', (d) => (said += d));
    child.stderr.on('data', (d) => (said += d));
    child.on('close', (code) => done({ file: unit.file, ok: code === 0, said }));
  });
}

const failed = [];
let next = 0;
async function worker() {
  while (next < units.length) {
    const result = await check(units[next++]);
    if (!result.ok) failed.push(result);
  }
}
await Promise.all(Array.from({ length: Math.min(jobs, units.length) }, worker));

for (const f of failed) console.log(`== ${f.file}\n${f.said}`);
console.log(`check-compiles: ${units.length - failed.length} of ${units.length} units of ${folder} compile`);
process.exit(failed.length ? 1 : 0);
