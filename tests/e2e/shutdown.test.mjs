// The helper's end: SIGTERM, SIGINT and SIGHUP (and close code 4001) arrive while a paste that
// could not be confirmed still waits to give the user's clipboard back. The helper gives it back
// at once and only then ends; the desktop is read as the helper left it (TARN_SIM_FINAL_STATE).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Peer, makeSandbox, simControl, simElement, startHelper } from './peer.mjs';
import { textOf } from './session.mjs';

const USERS_CLIPBOARD = [
  { 'public.utf8-plain-text': 'Einkaufsliste', 'public.html': '<b>Einkaufsliste</b>' },
  { 'public.utf8-plain-text': 'zweites Stück' },
];

// The user works in Editor; Träge (a Chromium app: its text goes through accessibility) lies
// behind it and reads ⌘V only 2 s after the keys, so the paste stays unconfirmed and the user's
// clipboard waits 3 s to come back.
const SCENE = {
  pointer: [300, 300],
  pasteboard: USERS_CLIPBOARD,
  apps: [
    { pid: 31, name: 'Editor', bundleId: 'de.test.editor', path: '/Applications/Editor.app', active: true,
      windows: [{ id: 310, frame: [0, 40, 600, 400], ax: { title: 'Brief', children: [
        { id: 'user.text', role: 'AXTextArea', value: '', focused: true, frame: [10, 60, 580, 360] },
      ] } }] },
    { pid: 32, name: 'Träge', bundleId: 'de.test.traege', path: '/Applications/Traege.app',
      frameworks: ['Chromium Framework.framework'], behaviour: { pasteDelayMs: 2000 },
      windows: [{ id: 320, frame: [620, 40, 600, 400], ax: { title: 'Notiz', children: [
        { id: 'late', role: 'AXTextArea', value: '', frame: [640, 60, 400, 200],
          children: [{ role: 'AXStaticText', value: '', frame: [640, 60, 10, 10] }] },
      ] } }] },
  ],
};

const BACKGROUND = { _mode: 'background', _agent: 'Ada', _run: 'lauf-1', _allowedApps: ['Träge'] };

async function endsWith(stop) {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  const control = join(sandbox.dir, 'sim.sock');
  const finalState = join(sandbox.dir, 'final.json');
  const helper = startHelper(sandbox, {
    sceneText: JSON.stringify(SCENE), control, env: { TARN_SIM_FINAL_STATE: finalState },
  });
  try {
    await peer.hello();
    const clicked = await peer.call('click', { app: 'Träge', x: 800, y: 200, ...BACKGROUND });
    assert.equal(clicked.isError, undefined, textOf(clicked));
    const typed = await peer.call('type', { app: 'Träge', text: 'Geheim', ...BACKGROUND });
    assert.equal(textOf(typed), 'Eingefügt (nicht bestätigt): 6 Zeichen in Träge — bitte nachsehen, ' +
      'nicht wiederholen.\nKurz im Vordergrund: Einfügen (⌘V) in Träge — danach Editor zurück');
    const before = await simControl(control, { op: 'state' });
    assert.deepEqual(before.pasteboard, [], 'the lent text is off, the user\'s items still wait');

    const startedAt = Date.now();
    stop({ helper, peer });
    const { code, signal } = await helper.exited;
    assert.equal(signal, null, 'the helper ended by itself, not by the signal');
    assert.ok(Date.now() - startedAt < 2500, 'the restore ran at once, not after its 3 s');
    assert.ok(existsSync(finalState), helper.stderrText);
    const after = JSON.parse(readFileSync(finalState, 'utf8'));
    assert.deepEqual(after.pasteboard, USERS_CLIPBOARD, 'the user\'s clipboard is back');
    assert.equal(after.front, 31, 'the user\'s app is in front');
    assert.equal(simElement(after, 'user.text').value, '', 'nothing reached the user\'s field');
    return code;
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
}

for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${sig} gives the user's clipboard back before the helper ends`, async () => {
    const code = await endsWith(({ helper }) => helper.kill(sig));
    assert.equal(code, 0);
  });
}

test('close code 4001 gives the user\'s clipboard back and ends with status 3', async () => {
  const code = await endsWith(({ peer }) => peer.current().close(4001, 'ende'));
  assert.equal(code, 3);
});
