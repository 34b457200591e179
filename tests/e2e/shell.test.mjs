// The shell tool through the WebSocket: runs inside its sandbox, in the agent's folder only.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Peer, makeSandbox, startHelper } from './peer.mjs';

let peer, sandbox, helper, work;
before(async () => {
  peer = await new Peer().start();
  sandbox = makeSandbox();
  work = join(sandbox.home, 'Projekt');
  mkdirSync(work, { recursive: true });
  mkdirSync(join(sandbox.home, '.ssh'), { recursive: true });
  writeFileSync(join(sandbox.home, '.ssh', 'id_ed25519'), 'GEHEIMER-SCHLUESSEL\n');
  peer.writeConnectionFile(sandbox.nodeDir);
  helper = startHelper(sandbox);
  await peer.hello();
});
after(async () => {
  await helper?.kill9();
  await peer?.stop();
  sandbox?.cleanup();
});

const text = (r) => (r.content ?? []).map((c) => c.text ?? '').join('\n');

test('a command runs in the allowed folder and its output comes back', async () => {
  const r = await peer.call('shell', { command: 'echo hallo && pwd', cwd: work, _allowedDirs: [work] },
    { timeout: 20000 });
  assert.equal(r.isError, undefined, text(r));
  assert.match(text(r), /hallo/);
  assert.match(text(r), /Projekt/);
});

test('a secret place cannot be read from inside the sandbox', async () => {
  const r = await peer.call('shell', { command: 'cat ~/.ssh/id_ed25519', cwd: work, _allowedDirs: [work] },
    { timeout: 20000 });
  assert.doesNotMatch(text(r), /GEHEIMER-SCHLUESSEL/);
  assert.equal(r.isError, true, text(r));
});

test('administrator rights are refused before anything runs', async () => {
  const r = await peer.call('shell', { command: 'sudo touch geschafft', cwd: work, _allowedDirs: [work] });
  assert.equal(r.isError, true);
  assert.equal(text(r), 'Ohne Adminrechte — sudo, su und Adminrechte gibt es hier nicht.');
});

test('a folder the agent may not use is refused', async () => {
  const r = await peer.call('shell', { command: 'ls', cwd: sandbox.home, _allowedDirs: [work] });
  assert.equal(r.isError, true, text(r));
});
