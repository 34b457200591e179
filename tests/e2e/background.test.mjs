// Background operation as the node drives it: locate, click, type and key in an app behind the
// user's, while the user keeps typing in their own app. After every step the desktop is read
// back through its control socket: the front app, the pointer and the user's field stay the
// user's from start to end. An app without accessibility content answers a background click
// with the "visible" card and clicks nothing before the card is agreed; agreed, it clicks once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { simElement as element, startDesk } from './peer.mjs';
import { textOf } from './session.mjs';

const POINTER = [300, 300];
const EDITOR = 31;

// Editor is the user's app. Formular lies behind it; Skizze shows accessibility nothing.
const SCENE = {
  pointer: POINTER,
  apps: [
    { pid: EDITOR, name: 'Editor', bundleId: 'de.test.editor', path: '/Applications/Editor.app', active: true,
      windows: [{ id: 310, frame: [0, 40, 600, 400], ax: { title: 'Brief', children: [
        { id: 'user.text', role: 'AXTextArea', value: '', focused: true, frame: [10, 60, 580, 360] },
      ] } }] },
    { pid: 32, name: 'Formular', bundleId: 'de.test.formular', path: '/Applications/Formular.app',
      windows: [{ id: 320, frame: [620, 40, 600, 400], ax: { title: 'Anmeldung', children: [
        { id: 'name', role: 'AXTextField', description: 'Name', value: '', frame: [640, 60, 400, 24] },
        { id: 'city', role: 'AXTextField', description: 'Ort', value: 'Bremen', focused: true,
          frame: [640, 100, 400, 24] },
        { id: 'status', role: 'AXStaticText', value: '', frame: [640, 400, 400, 20] },
      ] } }],
      menuBar: { children: [
        { role: 'AXMenuBarItem', title: 'Apple' },
        { role: 'AXMenuBarItem', title: 'Ablage', children: [{ role: 'AXMenu', children: [
          { id: 'save', role: 'AXMenuItem', title: 'Sichern',
            attrs: { AXMenuItemCmdChar: 'S', AXMenuItemCmdModifiers: 0 },
            onPress: { set: { status: { value: 'gesichert' } } } },
        ] }] },
      ] } },
    { pid: 33, name: 'Skizze', bundleId: 'org.example.sketch', path: '/Applications/Skizze.app',
      executables: ['Skizze'],
      info: { CFBundleExecutable: 'Skizze', LSApplicationCategoryType: 'public.app-category.graphics-design' },
      behaviour: { tree: 'off' },
      windows: [{ id: 330, frame: [0, 460, 600, 300], ax: { title: 'Leinwand' } }] },
  ],
};

const BACKGROUND = {
  _mode: 'background', _agent: 'Ada', _run: 'lauf-1', _allowedApps: ['Formular', 'Skizze'],
};

const start = () => startDesk({ scene: SCENE });

// The user's side of the desktop: their app in front, their pointer, their caret, what they typed.
function assertUsersOwn(s, typed, step) {
  assert.equal(s.front, EDITOR, `${step}: the front app`);
  assert.deepEqual(s.pointer, POINTER, `${step}: the pointer`);
  assert.equal(element(s, 'user.text').focused, true, `${step}: the user's caret`);
  assert.equal(element(s, 'user.text').value, typed, `${step}: the user's text`);
  assert.deepEqual(s.events.filter((e) => ['activate', 'warp', 'hide', 'unhide'].includes(e.kind)), [], step);
  assert.deepEqual(s.events.filter((e) => e.kind === 'post' && e.route !== 'pid'), [],
    `${step}: nothing posted where the user's input goes`);
}

test('one background session: locate, click, type and key while the user types in front', async () => {
  const d = await start();
  try {
    let typed = '';
    // The user's keys one by one, 2 ms apart: the control socket answers at once, and the keys
    // go on arriving while the agent's next call runs.
    const userTypes = async (text) => {
      const events = [];
      for (const ch of text) events.push({ kind: 'type', text: ch }, { kind: 'wait', ms: 2 });
      await d.user(events);
      typed += text;
    };
    // The desktop once all the user's keys have arrived, with the log since the last look.
    const settled = async () => {
      const events = [];
      for (let i = 0; i < 300; i++) {
        const s = await d.state();
        events.push(...s.events);
        if (element(s, 'user.text').value === typed) return { ...s, events };
        await new Promise((r) => setTimeout(r, 10));
      }
      assert.fail(`the user's keys did not all arrive: ${JSON.stringify(typed)}`);
    };
    await d.state(); // the log starts here

    const found = await d.peer.call('locate', { app: 'Formular', text: 'Name', ...BACKGROUND });
    assert.equal(found.isError, undefined, textOf(found));
    const hits = JSON.parse(textOf(found)).hits;
    assert.equal(hits.length, 1, textOf(found));
    assertUsersOwn(await d.state(), typed, 'locate');

    await userTypes('Liebe Anna, ');
    const clicked = await d.peer.call('click', { id: hits[0].id, ...BACKGROUND });
    assert.equal(clicked.isError, undefined, textOf(clicked));
    let s = await settled();
    assertUsersOwn(s, typed, 'click');
    assert.equal(element(s, 'name').focused, true, 'the agent clicked into "Name" behind the user');

    await userTypes('danke für');
    const written = await d.peer.call('type', { app: 'Formular', text: 'Zoë Müller 👋🏽', ...BACKGROUND });
    assert.equal(written.isError, undefined, textOf(written));
    s = await settled();
    assertUsersOwn(s, typed, 'type');
    assert.equal(element(s, 'name').value, 'Zoë Müller 👋🏽');
    assert.equal(element(s, 'city').value, 'Bremen', 'only the clicked field is written');

    await userTypes(' den Brief.');
    const saved = await d.peer.call('key', { app: 'Formular', keys: 'cmd+s', ...BACKGROUND });
    assert.equal(saved.isError, undefined, textOf(saved));
    s = await settled();
    assertUsersOwn(s, typed, 'key');
    assert.equal(element(s, 'status').value, 'gesichert', 'cmd+s ran the menu command "Sichern"');
    // A posted ⌘S sets the status too: only the answer tells the menu command apart.
    assert.equal(textOf(saved), 'Gedrückt: cmd+s — Menübefehl „Sichern“ in Formular, im ' +
      'Hintergrund ohne das Menü aufzuklappen.');
    assert.equal(element(s, 'name').value, 'Zoë Müller 👋🏽');
    assert.equal(typed, 'Liebe Anna, danke für den Brief.');
  } finally {
    await d.stop();
  }
});

test('a background click on an app without content answers with the visible card and clicks nothing', async () => {
  const d = await start();
  try {
    await d.state(); // the log starts here
    const args = { app: 'Skizze', x: 300, y: 600, ...BACKGROUND, _cards: ['session', 'visible'] };
    const card = await d.peer.call('click', args);
    assert.equal(card.isError, undefined, textOf(card));
    assert.equal(textOf(card),
      'Braucht eine Freigabe: Skizze sichtbar bedienen — Tarnd übernimmt dabei kurz Maus und Fokus');
    assert.equal(card.approval.kind, 'visible');
    assert.equal(card.approval.app, 'org.example.sketch');
    const s = await d.state();
    assertUsersOwn(s, '', 'card');
    assert.deepEqual(s.events.filter((e) => e.kind === 'post'), [], 'nothing is clicked before the card is agreed');

    // Agreed, the same call clicks once, visibly: Skizze comes forward for the session.
    const done = await d.peer.call('click', { ...args, _confirmed: card.approval.nonce }, { timeout: 30000 });
    assert.equal(done.isError, undefined, textOf(done));
    assert.match(textOf(done), /^Sichtbar geklickt: Klick bei 300, 600 in Skizze\./);
    const after = await d.state();
    const clicked = after.events.filter((e) => e.kind === 'post');
    assert.deepEqual(clicked.map((e) => [e.type, ...e.at]), [[5, 300, 600], [1, 300, 600], [2, 300, 600]]);
    assert.equal(after.front, 33);
  } finally {
    await d.stop();
  }
});
