// Pause, resume, the emergency stop that survives a restart, and the hot key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Peer, PAUSE_TEXT, makeSandbox, simControl, startHelper } from './peer.mjs';

// "clipboard" acts on the Mac, so a pause refuses it before it runs.
const ACTING = ['clipboard', { action: 'read' }];

function haltFiles(sandbox) {
  return existsSync(sandbox.haltDir) ? readdirSync(sandbox.haltDir) : [];
}

test('pause refuses acting tools, resume lets them through', async () => {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  const helper = startHelper(sandbox);
  try {
    await peer.hello();
    let from = peer.mark();
    peer.control('pause');
    await peer.frame((m) => m.t === 'state' && m.paused, { from });
    const refused = await peer.call(...ACTING);
    assert.equal(refused.isError, true);
    assert.deepEqual(refused.content, [{ type: 'text', text: PAUSE_TEXT }]);
    // Looking and unknown tools are not refused for the pause.
    const unknown = await peer.call('zaubern');
    assert.equal(unknown.content[0].text, 'Unbekanntes Werkzeug: zaubern');

    from = peer.mark();
    peer.control('resume');
    await peer.frame((m) => m.t === 'state' && !m.paused, { from });
    const accepted = await peer.call(...ACTING);
    assert.doesNotMatch(accepted.content.map((c) => c.text ?? '').join(' '), /^Pausiert/);
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
});

test('stop is written to the halt file and a restarted helper says hello paused with "Not-Aus"', async () => {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  let helper = startHelper(sandbox);
  try {
    await peer.hello();
    const from = peer.mark();
    peer.control('stop');
    const state = await peer.frame((m) => m.t === 'state' && m.paused, { from });
    assert.equal(state.pausedReason, 'Not-Aus');
    const files = haltFiles(sandbox);
    // Where docs/protocol.md says the stop is kept: XDG_DATA_HOME/Tarn Helper/.
    assert.deepEqual(files, ['halt-default.json']);
    assert.equal(JSON.parse(readFileSync(join(sandbox.haltDir, files[0]), 'utf8')).reason, 'Not-Aus');

    await helper.kill9();
    const from2 = peer.mark();
    helper = startHelper(sandbox);
    const hello = await peer.hello({ from: from2 });
    assert.equal(hello.paused, true);
    assert.equal(hello.pausedReason, 'Not-Aus');
    const refused = await peer.call(...ACTING);
    assert.equal(refused.content[0].text, 'Pausiert (Not-Aus). Weiter in Tarnd.');

    // Resume removes the file again.
    const from3 = peer.mark();
    peer.control('resume');
    await peer.frame((m) => m.t === 'state' && !m.paused, { from: from3 });
    assert.deepEqual(haltFiles(sandbox), []);
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
});

test('the hot key ⌃⌥⌘. typed by the user stops the helper', async () => {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  const control = join(sandbox.dir, 'sim.sock');
  const helper = startHelper(sandbox, { control });
  try {
    // The control socket is listening before the helper connects.
    await peer.hello();
    const from = peer.mark();
    const answer = await simControl(control, { op: 'user', events: [{ kind: 'key', keys: 'ctrl+alt+cmd+.' }] });
    assert.equal(answer.error, undefined, JSON.stringify(answer));
    const state = await peer.frame((m) => m.t === 'state' && m.paused, { from });
    assert.equal(state.pausedReason, 'Not-Aus');
    assert.equal(haltFiles(sandbox).length, 1);
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
});
