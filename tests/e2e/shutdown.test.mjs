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

// The user's app, in front, its window holding `children`.
const editor = (children) => ({
  pid: 31, name: 'Editor', bundleId: 'de.test.editor', path: '/Applications/Editor.app', active: true,
  windows: [{ id: 310, frame: [0, 40, 600, 400], ax: { title: 'Brief', children } }],
});

// The user works in Editor; Träge (a Chromium app: its text goes through accessibility) lies
// behind it and reads ⌘V only 2 s after the keys, so the paste stays unconfirmed and the user's
// clipboard waits 3 s to come back.
const SCENE = {
  pointer: [300, 300],
  pasteboard: USERS_CLIPBOARD,
  apps: [
    editor([{ id: 'user.text', role: 'AXTextArea', value: '', focused: true, frame: [10, 60, 580, 360] }]),
    { pid: 32, name: 'Träge', bundleId: 'de.test.traege', path: '/Applications/Traege.app',
      frameworks: ['Chromium Framework.framework'], behaviour: { pasteDelayMs: 2000 },
      windows: [{ id: 320, frame: [620, 40, 600, 400], ax: { title: 'Notiz', children: [
        { id: 'late', role: 'AXTextArea', value: '', frame: [640, 60, 400, 200],
          children: [{ role: 'AXStaticText', value: '', frame: [640, 60, 10, 10] }] },
      ] } }] },
  ],
};

const BACKGROUND = { _mode: 'background', _agent: 'Ada', _run: 'lauf-1', _allowedApps: ['Träge'] };

// A helper on `scene` that leaves the desktop's final state behind, for `body` to end; it is
// killed and its sandbox gone afterwards, however the body ended.
async function withHelper(scene, body) {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  const control = join(sandbox.dir, 'sim.sock');
  const finalState = join(sandbox.dir, 'final.json');
  const helper = startHelper(sandbox, {
    sceneText: JSON.stringify(scene), control, env: { TARN_SIM_FINAL_STATE: finalState },
  });
  try {
    await peer.hello();
    return await body({ peer, helper, control, finalState });
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
}

function endsWith(stop) {
  return withHelper(SCENE, async ({ peer, helper, control, finalState }) => {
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
  });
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

// A call still under way when the helper is told to end: it gets its one answer before the
// connection goes, the helper ends with its status, and the desktop is the user's.
const WORKING = {
  pointer: [300, 300],
  pasteboard: USERS_CLIPBOARD,
  apps: [
    editor([
      { id: 'user.text', role: 'AXTextArea', value: '', focused: true, frame: [10, 60, 400, 360] },
      { id: 'fertig', role: 'AXButton', title: 'Fertig', actions: ['AXPress'], frame: [450, 60, 100, 30] },
    ]),
    { pid: 33, name: 'Langsam', bundleId: 'de.test.langsam', path: '/Applications/Langsam.app',
      behaviour: { latencyMs: 60 },
      windows: [{ id: 330, frame: [620, 40, 600, 400], ax: { title: 'Liste', children: [
        { id: 'log', role: 'AXStaticText', value: '' },
        { id: 'los', role: 'AXButton', title: 'Los', actions: ['AXPress'], frame: [640, 60, 100, 30],
          onPress: { set: { log: { value: 'los' } } } },
      ] } }] },
  ],
};
const WORKING_ARGS = { _mode: 'background', _agent: 'Ada', _run: 'lauf-1', _allowedApps: ['Editor', 'Langsam'] };

function endsDuringCall(stop, { wait, closes = false }) {
  return withHelper(WORKING, async ({ peer, helper, control, finalState }) => {
    let typing;
    try {
      let call;
      if (wait === 'quiet gate') {
        // The user keeps working in Editor, the app the step acts on: the step waits for his pause.
        const key = () => simControl(control, { op: 'user', events: [{ kind: 'key', keys: 'shift' }] }).catch(() => {});
        await key();
        typing = setInterval(key, 300);
        call = peer.call('ui_action', { app: 'Editor', title: 'Fertig', ...WORKING_ARGS }, { timeout: 15000 });
        await new Promise((r) => setTimeout(r, 1500));
      } else {
        // A press in an app that answers every message 60 ms late, ended while its last message is
        // on its way: the step is past its start.
        const t0 = Date.now();
        const first = await peer.call('ui_action', { app: 'Langsam', title: 'Los', ...WORKING_ARGS }, { timeout: 15000 });
        assert.equal(first.isError, undefined, textOf(first));
        const took = Date.now() - t0;
        call = peer.call('ui_action', { app: 'Langsam', title: 'Los', ...WORKING_ARGS }, { timeout: 15000 });
        await new Promise((r) => setTimeout(r, Math.max(0, took - 100)));
      }
      const from = peer.mark();
      stop({ helper, peer });
      const { code, signal } = await helper.exited;
      clearInterval(typing);
      assert.equal(signal, null, `the helper ended by itself, not by the signal\n${helper.stderrText}`);
      assert.doesNotMatch(helper.stderrText, /AddressSanitizer|ThreadSanitizer|runtime error/);
      // After close code 4001 the node has gone: no answer can reach it.
      call.catch(() => {});
      const answer = closes ? undefined : await call;
      assert.ok(peer.frames.slice(from).filter((f) => f.msg.t === 'result').length <= 1);
      const after = JSON.parse(readFileSync(finalState, 'utf8'));
      assert.equal(after.front, 31, 'the user\'s app is in front');
      assert.deepEqual(after.pasteboard, USERS_CLIPBOARD);
      assert.equal(simElement(after, 'user.text').value, '', 'nothing reached the user\'s field');
      return { code, answer };
    } finally {
      clearInterval(typing);
    }
  });
}

const WAYS = [
  ['SIGTERM', ({ helper }) => helper.kill('SIGTERM'), 0],
  ['SIGINT', ({ helper }) => helper.kill('SIGINT'), 0],
  ['SIGHUP', ({ helper }) => helper.kill('SIGHUP'), 0],
  ['close code 4001', ({ peer }) => peer.current().close(4001, 'ende'), 3],
];

for (const [name, stop, status] of WAYS) {
  test(`${name} while a step waits for the user's pause: the call gets the end's answer`, async () => {
    const { code, answer } = await endsDuringCall(stop, { wait: 'quiet gate', closes: status === 3 });
    assert.equal(code, status);
    if (status === 0) {
      assert.equal(textOf(answer), 'Abgebrochen — pausiert (Helfer wird beendet).');
      assert.equal(answer.isError, true);
    }
  });
}

test('SIGTERM while a press waits for a slow app: one answer, status 0, no crash', async () => {
  const { code, answer } = await endsDuringCall(WAYS[0][1], { wait: 'slow app' });
  assert.equal(code, 0);
  if (answer.isError) assert.match(textOf(answer), /\(Helfer wird beendet\)/);
});
