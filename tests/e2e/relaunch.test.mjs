// A relaunch with accessibility switched on as the node drives it: open_app in background mode
// for an app whose tree is off answers with a relaunch card, the repeated call with
// "_confirmed" quits the app politely and starts it again with the switch, and the desktop,
// read back through its control socket, shows the new process with its tree and the user's app
// still in front.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Peer, makeSandbox, simControl, startHelper } from './peer.mjs';
import { textOf } from './session.mjs';

const SWITCH = '--force-renderer-accessibility';

const SCENE = {
  pointer: [900, 800],
  apps: [
    { pid: 21, name: 'Vorn', bundleId: 'com.example.vorn', active: true, windows: [
      { id: 210, frame: [0, 40, 600, 400], ax: { title: 'Vorn' } },
    ] },
    { pid: 22, name: 'Notizen', bundleId: 'com.example.notizen', path: '/Applications/Notizen.app',
      frameworks: ['Chromium Embedded Framework.framework'],
      args: ['/Applications/Notizen.app/Contents/MacOS/Notizen'],
      behaviour: { tree: 'flag' },
      windows: [{ id: 220, frame: [620, 40, 500, 400], ax: { title: 'Einkauf', children: [
        { role: 'AXTextArea', value: 'Milch, Brot' },
      ] } }] },
  ],
  code: { '/Applications/Notizen.app': { team: 'T1', cdhash: 'aa01' } },
};

test('open_app in the background: relaunch card, "_confirmed", the app runs again with its tree', async () => {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  const control = join(sandbox.dir, 'sim.sock');
  const helper = startHelper(sandbox, { sceneText: JSON.stringify(SCENE), control });
  try {
    await peer.hello();
    const state = () => simControl(control, { op: 'state' });
    const args = {
      app: 'Notizen', _mode: 'background', _agent: 'Ada', _run: 'lauf-1',
      _allowedApps: ['notizen'], _cards: ['relaunch', 'space', 'session', 'visible'],
    };
    await state(); // the log starts here

    const card = await peer.call('open_app', args);
    assert.equal(textOf(card), 'Braucht eine Freigabe: Notizen neu starten?');
    assert.equal(card.approval.kind, 'relaunch');
    assert.equal(card.approval.app, 'com.example.notizen');
    let s = await state();
    assert.equal(s.events.filter((e) => e.kind === 'terminate').length, 0, 'a card quits nothing');

    const done = await peer.call('open_app', { ...args, _confirmed: card.approval.nonce });
    assert.equal(done.isError, undefined, textOf(done));
    assert.equal(textOf(done), 'Notizen für Bedienungshilfen neu gestartet — im Hintergrund, ' +
      'nicht nach vorn geholt. locate findet jetzt ihren Inhalt.');
    assert.equal(done.foreground, 'Notizen für Bedienungshilfen neu gestartet');

    s = await state();
    const quits = s.events.filter((e) => e.kind === 'terminate');
    assert.deepEqual(quits.map((e) => e.pid), [22], 'one polite quit of the old process');
    const notes = s.apps.filter((a) => a.bundleId === 'com.example.notizen' && !a.terminated);
    assert.equal(notes.length, 1);
    assert.notEqual(notes[0].pid, 22);
    assert.ok(notes[0].args.includes(SWITCH), JSON.stringify(notes[0].args));
    assert.equal(s.front, 21, "the user's app stays in front");
    assert.deepEqual(s.pointer, [900, 800]);

    const found = await peer.call('locate', { app: 'Notizen', text: 'Milch', _allowedApps: ['notizen'] });
    assert.equal(JSON.parse(textOf(found)).hits.length, 1, textOf(found));
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
});
