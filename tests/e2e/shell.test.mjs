// The shell tool through the WebSocket: runs inside its h.sandbox, in the agent's folder only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useHelper, textOf } from './session.mjs';

const work = (s) => join(s.home, 'Projekt');
const h = useHelper({
  prepare: (s) => {
    mkdirSync(work(s), { recursive: true });
    mkdirSync(join(s.home, '.ssh'), { recursive: true });
    writeFileSync(join(s.home, '.ssh', 'id_ed25519'), 'GEHEIMER-SCHLUESSEL\n');
  },
});

test('a command runs in the allowed folder and its output comes back', async () => {
  const r = await h.peer.call('shell', { command: 'echo hallo && pwd', cwd: work(h.sandbox), _allowedDirs: [work(h.sandbox)] },
    { timeout: 20000 });
  assert.equal(r.isError, undefined, textOf(r));
  assert.match(textOf(r), /hallo/);
  assert.match(textOf(r), /Projekt/);
});

test('a secret place cannot be read from inside the h.sandbox', async () => {
  const r = await h.peer.call('shell', { command: 'cat ~/.ssh/id_ed25519', cwd: work(h.sandbox), _allowedDirs: [work(h.sandbox)] },
    { timeout: 20000 });
  assert.doesNotMatch(textOf(r), /GEHEIMER-SCHLUESSEL/);
  assert.equal(r.isError, true, textOf(r));
});

test('administrator rights are refused before anything runs', async () => {
  const r = await h.peer.call('shell', { command: 'sudo touch geschafft', cwd: work(h.sandbox), _allowedDirs: [work(h.sandbox)] });
  assert.equal(r.isError, true);
  assert.equal(textOf(r), 'Ohne Adminrechte — sudo, su und Adminrechte gibt es hier nicht.');
});

test('a folder the agent may not use is refused', async () => {
  const r = await h.peer.call('shell', { command: 'ls', cwd: h.sandbox.home, _allowedDirs: [work(h.sandbox)] });
  assert.equal(r.isError, true, textOf(r));
});
