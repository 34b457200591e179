// The foreground tools as the node drives them: one approval card from the click on a sending
// button to the repeated call that acts, and a paused helper that refuses every acting tool.
// The simulated desktop is read back through its control socket after each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PAUSE_TEXT, simElement as element, startDesk } from './peer.mjs';
import { textOf } from './session.mjs';

// The helper's own-event marker ("TRND") in field 42 of every event it posts.
const MARKER = 0x54524e44;

const SCENE = {
  pointer: [900, 800],
  apps: [
    { pid: 11, name: 'Mail', bundleId: 'com.apple.mail', active: true, windows: [
      { id: 110, frame: [0, 40, 600, 400], ax: { title: 'Neue Nachricht', children: [
        { id: 'send', role: 'AXButton', title: 'Senden', frame: [20, 80, 100, 24],
          onPress: { set: { status: { value: 'gesendet' } } } },
        { id: 'subject', role: 'AXTextField', title: 'Betreff', value: '', frame: [20, 120, 300, 24] },
        { id: 'status', role: 'AXStaticText', value: '', frame: [20, 360, 200, 20] },
      ] } },
    ] },
    { pid: 12, name: 'Notizen', bundleId: 'com.apple.Notes', windows: [
      { id: 120, frame: [620, 40, 400, 300], ax: { title: 'Notizen' } },
    ] },
  ],
  installed: [{ path: '/Applications/TextEdit.app', bundleId: 'com.apple.TextEdit', name: 'TextEdit' }],
  pasteboard: [{ 'public.utf8-plain-text': 'vom Menschen kopiert' }],
};

// A helper on the scene above with its control socket, connected to a fresh peer.
const start = () => startDesk({ scene: SCENE });

const posts = (state) => state.events.filter((e) => e.kind === 'post');

test('a click on a sending button: card, the repeated call with "_confirmed", then the click', async () => {
  const d = await start();
  try {
    const args = { x: 40, y: 90, _agent: 'Ada', _run: 'lauf-1', _allowedApps: ['Mail'] };
    await d.state(); // the log starts here

    const card = await d.peer.call('click', args);
    assert.equal(card.isError, undefined);
    assert.equal(textOf(card), 'Braucht eine Freigabe: „Senden“ in Mail klicken');
    assert.equal(card.approval.title, '„Senden“ in Mail klicken');
    assert.equal(card.approval.effect, 'communicate');
    assert.equal(card.approval.once, '0');
    assert.match(card.approval.nonce, /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
    let state = await d.state();
    assert.deepEqual(posts(state), [], 'nothing is clicked before the user agreed');
    assert.equal(element(state, 'status').value, '');
    assert.deepEqual(state.pointer, [900, 800]);

    const done = await d.peer.call('click', { ...args, _confirmed: card.approval.nonce });
    assert.equal(done.isError, undefined);
    assert.equal(done.approval, undefined);
    assert.equal(textOf(done), 'Geklickt: „Senden“ in Mail');
    state = await d.state();
    assert.equal(element(state, 'status').value, 'gesendet');
    const clicked = posts(state);
    assert.deepEqual(clicked.map((e) => e.type), [5, 1, 2], 'move, left down, left up');
    for (const e of clicked) {
      assert.equal(e.route, 'hid');
      assert.equal(e.fields['42'], MARKER);
      assert.deepEqual(e.at, [40, 90]);
    }
    assert.equal(state.events.filter((e) => e.kind === 'action' && e.element === 'send').length, 1);

    // The agreement is spent: the same nonce once more brings a new card and clicks nothing.
    const again = await d.peer.call('click', { ...args, _confirmed: card.approval.nonce });
    assert.ok(again.approval);
    assert.notEqual(again.approval.nonce, card.approval.nonce);
    state = await d.state();
    assert.deepEqual(posts(state), []);
  } finally {
    await d.stop();
  }
});

test('a paused helper refuses every acting tool and the desktop stays as it was', async () => {
  const d = await start();
  try {
    const from = d.peer.mark();
    d.peer.control('pause');
    await d.peer.frame((m) => m.t === 'state' && m.paused, { from });
    const before = await d.state();

    const allowed = { _allowedApps: ['*'] };
    const calls = [
      ['click', { x: 40, y: 90, ...allowed }],
      ['type', { text: 'Hallo', app: 'Mail', ...allowed }],
      ['key', { keys: 'cmd+s', app: 'Mail', ...allowed }],
      ['scroll', { x: 40, y: 90, dy: 3, ...allowed }],
      ['drag', { from: [40, 90], to: [200, 200], _mode: 'background', ...allowed }],
      ['ui_action', { app: 'Mail', title: 'Betreff', value: 'Hallo', ...allowed }],
      ['open_app', { app: 'TextEdit', ...allowed }],
      ['clipboard', { action: 'write', text: 'vom Agenten' }],
      ['automation', { script: 'beep' }],
      ['shell', { command: 'true' }],
    ];
    for (const [tool, args] of calls) {
      const r = await d.peer.call(tool, args);
      assert.equal(r.isError, true, tool);
      assert.deepEqual(r.content, [{ type: 'text', text: PAUSE_TEXT }], tool);
    }

    const after = await d.state();
    assert.deepEqual(after.events.filter((e) => e.kind !== 'captureAccessRequest'), [],
      'nothing posted, written, pressed, activated or launched');
    assert.deepEqual(after.pasteboard, before.pasteboard);
    assert.equal(after.front, 11);
    assert.deepEqual(after.pointer, [900, 800]);
    assert.equal(element(after, 'subject').value, '');
    assert.equal(after.apps.some((a) => a.name === 'TextEdit'), false);

    // Resumed, the same write goes through: it was the pause that held it.
    const from2 = d.peer.mark();
    d.peer.control('resume');
    await d.peer.frame((m) => m.t === 'state' && !m.paused, { from: from2 });
    const written = await d.peer.call('clipboard', { action: 'write', text: 'vom Agenten' });
    assert.equal(textOf(written), 'In die Zwischenablage geschrieben.');
    const now = await d.state();
    assert.deepEqual(now.pasteboard, [{ 'public.utf8-plain-text': 'vom Agenten' }]);
  } finally {
    await d.stop();
  }
});

test('ui_action writes a plain field in the foreground and the helper keeps serving', async () => {
  const d = await start();
  try {
    const args = { app: 'Mail', title: 'Betreff', value: 'Angebot', _agent: 'Ada', _run: 'lauf-1',
      _allowedApps: ['Mail'] };
    const r = await d.peer.call('ui_action', args);
    assert.equal(r.isError, undefined, textOf(r));
    assert.equal(textOf(r), '„Betreff“ gesetzt.');
    let state = await d.state();
    assert.equal(element(state, 'subject').value, 'Angebot');
    assert.equal(state.front, 11);
    assert.deepEqual(state.pointer, [900, 800]);

    // A second write, then a read: the process that wrote is still the one that answers.
    const again = await d.peer.call('ui_action', { ...args, value: 'Angebot für Montag' });
    assert.equal(textOf(again), '„Betreff“ gesetzt.');
    state = await d.state();
    assert.equal(element(state, 'subject').value, 'Angebot für Montag');
    const windows = await d.peer.call('list_windows', {});
    assert.equal(windows.isError, undefined);
    assert.match(textOf(windows), /Neue Nachricht/);
  } finally {
    await d.stop();
  }
});
