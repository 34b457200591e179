// The built-in desk keeps its word: what a tool says it did there is what the desktop shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { simElement as element, startDesk } from './peer.mjs';
import { textOf } from './session.mjs';

const TASK = { _agent: 'Agent', _run: 'desk-1' };

test('typing into Terminal after its card lands at the prompt', async () => {
  const desk = await startDesk();
  try {
    const task = { ...TASK, _allowedApps: ['Terminal'] };
    const opened = await desk.peer.call('open_app', { ...task, app: 'Terminal' });
    assert.equal(textOf(opened), 'Terminal ist vorn.');
    const args = { ...task, app: 'Terminal', text: 'echo hi' };
    const asked = await desk.peer.call('type', args);
    assert.ok(asked.approval, textOf(asked));
    assert.equal(element(await desk.state(), 'terminal.text').value, 'nutzer@Mac ~ % ');
    const typed = await desk.peer.call('type', { ...args, _confirmed: asked.approval.nonce });
    assert.equal(typed.isError, undefined, textOf(typed));
    assert.match(textOf(typed), /7 Zeichen in Terminal/);
    assert.equal(element(await desk.state(), 'terminal.text').value, 'nutzer@Mac ~ % echo hi');
  } finally {
    await desk.stop();
  }
});

test('typing into Safari just brought to the front fills its focused sign-in field', async () => {
  const desk = await startDesk();
  try {
    const task = { ...TASK, _allowedApps: ['Safari'] };
    assert.equal(textOf(await desk.peer.call('open_app', { ...task, app: 'Safari' })), 'Safari ist vorn.');
    const typed = await desk.peer.call('type', { ...task, app: 'Safari', text: 'anna' });
    assert.equal(textOf(typed), 'Getippt: 4 Zeichen in Safari');
    assert.equal(element(await desk.state(), 'safari.user').value, 'anna');
  } finally {
    await desk.stop();
  }
});

test('Mail names its message field and keeps what „Senden“ sent', async () => {
  const desk = await startDesk();
  try {
    const task = { ...TASK, _allowedApps: ['Mail'] };
    await desk.peer.call('open_app', { ...task, app: 'Mail' });
    await desk.peer.call('ui_action', { ...task, app: 'Mail', title: 'Neue E-Mail' });
    const clicked = await desk.peer.call('click', { ...task, x: 650, y: 380 });
    assert.match(textOf(clicked), /„Nachricht“/);
    assert.equal(element(await desk.state(), 'mail.body').focused, true);
    await desk.peer.call('type', { ...task, app: 'Mail', text: 'Bis morgen' });
    const send = { ...task, app: 'Mail', title: 'Senden' };
    const asked = await desk.peer.call('ui_action', send);
    assert.ok(asked.approval, textOf(asked));
    assert.equal(element(await desk.state(), 'mail.sent').value, '');
    await desk.peer.call('ui_action', { ...send, _confirmed: asked.approval.nonce });
    assert.equal(element(await desk.state(), 'mail.sent').value, 'Bis morgen');
    // The next mail starts empty.
    await desk.peer.call('ui_action', { ...task, app: 'Mail', title: 'Neue E-Mail' });
    assert.equal(element(await desk.state(), 'mail.body').value, '');
  } finally {
    await desk.stop();
  }
});

test('while the screen is locked the helper says so and still runs acting tools', async () => {
  const desk = await startDesk({
    scene: {
      helper: { locked: true },
      apps: [{ pid: 11, name: 'TextEdit', bundleId: 'com.apple.TextEdit', active: true, windows: [
        { id: 110, frame: [0, 40, 600, 400], ax: { title: 'Notiz', children: [
          { id: 'text', role: 'AXTextArea', value: '', focused: true, frame: [10, 80, 500, 300] }] } }] }],
    },
  });
  try {
    assert.equal((await desk.peer.hello()).locked, true);
    const typed = await desk.peer.call('type', { ...TASK, _allowedApps: ['TextEdit'], app: 'TextEdit', text: 'Hallo' });
    assert.equal(textOf(typed), 'Getippt: 5 Zeichen in TextEdit');
    assert.equal(element(await desk.state(), 'text').value, 'Hallo');
  } finally {
    await desk.stop();
  }
});
