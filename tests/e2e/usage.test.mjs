// The command line: --help prints the usage and exits; a missing preview path and anything the
// helper does not know are refused with status 2 and one line, before the helper starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Peer, makeSandbox, root, startHelper } from './peer.mjs';

async function run(args) {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  try {
    peer.writeConnectionFile(sandbox.nodeDir);
    const helper = startHelper(sandbox, { args });
    let stdout = '';
    helper.stdout.on('data', (d) => { stdout += d; });
    const { code } = await helper.exited;
    if (!helper.stderr.closed) await new Promise((r) => helper.stderr.once('close', r));
    if (!helper.stdout.closed) await new Promise((r) => helper.stdout.once('close', r));
    return { code, stdout, stderr: helper.stderrText, connected: peer.sockets.length + peer.rejected };
  } finally {
    await peer.stop();
    sandbox.cleanup();
  }
}

test('--help and -h print the usage to standard output and end with status 0', async () => {
  const help = await run(['--help']);
  assert.equal(help.code, 0);
  assert.equal(help.stderr, '');
  assert.equal(help.connected, 0);
  for (const part of ['Usage: tarn-helper', '--render-cursor-preview PATH [MASCOT]', '--permissions',
    'PNG, JPEG or WebP', 'TARN_NODE_DIR', 'TARN_HELPER_TOKEN_FILE', 'TARN_SIM_SCENE',
    'TARN_SIM_CONTROL', '~/.tarn-node/helper.json', 'Bearer'])
    assert.ok(help.stdout.includes(part), `usage lacks ${part}`);
  const short = await run(['--permissions', '-h']);
  assert.equal(short.code, 0);
  assert.equal(short.stdout, help.stdout);
});

test('a wrong command line is refused with status 2 and one line, and nothing starts', async () => {
  const cases = [
    { args: ['--render-cursor-preview'], says: /--render-cursor-preview needs the PATH/ },
    { args: ['--permissions', '--render-cursor-preview'], says: /--render-cursor-preview needs the PATH/ },
    // An option where the path belongs is a forgotten path, not a file to write.
    { args: ['--render-cursor-preview', '--help'], says: /--render-cursor-preview needs the PATH/ },
    { args: ['--verbose'], says: /unknown option --verbose/ },
    { args: ['vorschau.png'], says: /unexpected argument vorschau\.png/ },
    // A word beyond the mascot is as unexpected as one without the option.
    { args: ['--render-cursor-preview', 'vorschau.png', 'maskottchen.png', 'b'], says: /unexpected argument b/ },
    { args: ['--render-cursor-preview', 'vorschau.png', '--verbose'], says: /unknown option --verbose/ },
    { args: ['--permissions', 'extra'], says: /unexpected argument extra/ },
  ];
  for (const c of cases) {
    const r = await run(c.args);
    const what = c.args.join(' ');
    assert.equal(r.code, 2, what);
    assert.equal(r.stdout, '', what);
    assert.equal(r.stderr.trimEnd().split('\n').length, 1, what);
    assert.match(r.stderr, c.says, what);
    assert.match(r.stderr, /tarn-helper --help/, what);
    assert.equal(r.connected, 0, what);
    // The helper runs in this process's folder: no sheet named like the option appeared there.
    assert.equal(existsSync('--help'), false, what);
    assert.equal(existsSync('vorschau.png'), false, what);
  }
});

test('the README names the same environment variables as the usage', async () => {
  const help = (await run(['--help'])).stdout;
  const readme = readFileSync(join(root, 'README.md'), 'utf8');
  const names = (text) => [...new Set(text.match(/\bTARN_[A-Z_]+\b/g))].sort();
  assert.deepEqual(names(readme).filter((n) => n !== 'TARN_DEMO_PRESET' && n !== 'TARN_HELPER_BIN'), names(help));
});
