// docs/protocol.md stays true: its client runs against the helper as written and prints what the
// page says, and its hello and state examples carry exactly the keys the helper sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { helperBin, helperEnv, makeSandbox, root } from './peer.mjs';
import { useHelper } from './session.mjs';

const page = readFileSync(join(root, 'docs', 'protocol.md'), 'utf8');

// The fenced block directly below `<!-- protocol-doc: NAME -->`.
function marked(name) {
  const found = page.match(new RegExp(`<!-- protocol-doc: ${name} -->\\n\`\`\`[a-z]*\\n([\\s\\S]*?)\\n\`\`\`\\n`));
  assert.ok(found, `docs/protocol.md has no block marked ${name}`);
  return found[1];
}

// Every ```json block of the page, parsed.
function jsonBlocks() {
  return [...page.matchAll(/```json\n([\s\S]*?)\n```/g)].map((m) => JSON.parse(m[1]));
}

test('the client on the page runs against the helper and prints what the page shows', async () => {
  // Beside the e2e peer's node_modules, so that its `import 'ws'` resolves as on the page.
  const dir = join(root, 'tests', 'e2e', 'node_modules', `.protocol-doc-${process.pid}`);
  mkdirSync(dir, { recursive: true });
  const client = join(dir, 'client.mjs');
  writeFileSync(client, marked('client'));
  const sandbox = makeSandbox();
  try {
    // An emergency stop left in the data folder by an earlier try: the page's client starts its
    // helper with a fresh one and is not greeted paused.
    mkdirSync(sandbox.haltDir, { recursive: true });
    writeFileSync(join(sandbox.haltDir, 'halt-default.json'), JSON.stringify({ reason: 'Not-Aus', at: 1765000000 }));
    // The helper inherits the client's environment: this sandbox's home, no scene.
    const env = helperEnv(sandbox, { env: { TARN_HELPER_BIN: helperBin } });
    delete env.TARN_NODE_DIR;
    const run = spawn(process.execPath, [client], { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    run.stdout.on('data', (d) => { out += d; });
    run.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => run.kill('SIGKILL'), 30000);
    const code = await new Promise((done) => run.on('exit', done));
    clearTimeout(timer);
    assert.equal(code, 0, `client failed:\n${out}\n${err}`);

    const expected = marked('output').split('\n');
    const printed = out.trimEnd().split('\n');
    const isState = (l) => l.startsWith('state:');
    assert.deepEqual(printed.filter((l) => !isState(l)), expected.filter((l) => !isState(l)));
    for (const line of printed.filter(isState)) assert.ok(expected.includes(line), `unexpected ${line}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
    sandbox.cleanup();
  }
});

const live = useHelper();

test('the hello and state examples have the keys and lists the helper sends', async () => {
  const blocks = jsonBlocks();
  const docHello = blocks.find((b) => b.t === 'hello');
  const docState = blocks.find((b) => b.t === 'state');
  assert.ok(docHello && docState);

  const hello = await live.peer.hello();
  assert.deepEqual(Object.keys(docHello).sort(), Object.keys(hello).sort());
  for (const key of ['version', 'platform', 'tools', 'features'])
    assert.deepEqual(docHello[key], hello[key], key);

  // The page shows the state while paused, with its reason.
  const from = live.peer.mark();
  live.peer.control('pause');
  const state = await live.peer.frame((m) => m.t === 'state' && m.paused, { from });
  live.peer.control('resume');
  assert.deepEqual(Object.keys(docState).sort(), Object.keys(state).sort());
  assert.equal(docState.pausedReason, state.pausedReason);
});
