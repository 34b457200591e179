// Hello, state and calls as the node sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHelper } from './session.mjs';

const TOOLS = ['screenshot', 'list_windows', 'read_ui', 'locate', 'click', 'type', 'key', 'scroll',
  'drag', 'ui_action', 'open_app', 'clipboard', 'automation', 'shell'];
const FEATURES = ['background', 'tarnd-title', 'relaunch', 'visible', 'session'];

const h = useHelper({ hello: false });

test('hello announces version, platform, tools, features and the state', async () => {
  const hello = await h.peer.hello();
  assert.equal(hello.version, '0.9.0');
  assert.equal(hello.platform, 'mac');
  assert.deepEqual(hello.tools, TOOLS);
  assert.deepEqual(hello.features, FEATURES);
  assert.equal(typeof hello.permissions.accessibility, 'boolean');
  assert.equal(typeof hello.permissions.screenRecording, 'boolean');
  assert.deepEqual(Object.keys(hello.permissions).sort(), ['accessibility', 'screenRecording']);
  assert.equal(typeof hello.locked, 'boolean');
  assert.equal(hello.paused, false);
  assert.equal(hello.activity, null);
  assert.equal('pausedReason' in hello, false);
  assert.deepEqual(Object.keys(hello).sort(),
    ['activity', 'features', 'locked', 'paused', 'permissions', 'platform', 't', 'tools', 'version']);
});

test('a change of state is pushed at once with the state keys', async () => {
  await h.peer.hello();
  const from = h.peer.mark();
  h.peer.control('pause');
  const state = await h.peer.frame((m) => m.t === 'state', { from });
  assert.deepEqual(Object.keys(state).sort(), ['activity', 'locked', 'paused', 'pausedReason', 'permissions', 't']);
  assert.equal(state.paused, true);
  assert.equal(state.pausedReason, 'in Tarnd angehalten');
  const from2 = h.peer.mark();
  h.peer.control('resume');
  const running = await h.peer.frame((m) => m.t === 'state', { from: from2 });
  assert.equal(running.paused, false);
  assert.equal('pausedReason' in running, false);
});

test('an unknown tool is answered with an error naming it; ms is there, isError only when true', async () => {
  await h.peer.hello();
  const r = await h.peer.call('zaubern', { x: 1 });
  assert.equal(r.isError, true);
  assert.deepEqual(r.content, [{ type: 'text', text: 'Unbekanntes Werkzeug: zaubern' }]);
  assert.equal(Number.isInteger(r.ms), true);
  assert.ok(r.ms >= 0);
});

test('a call without a string id or tool gets no answer, and the next call still does', async () => {
  await h.peer.hello();
  const from = h.peer.mark();
  h.peer.send({ t: 'call', tool: 'zaubern' });
  h.peer.send({ t: 'call', id: 5, tool: 'zaubern' });
  h.peer.send({ t: 'call', id: 'ohne-tool' });
  h.peer.send({ t: 'nonsense', id: 'x', tool: 'zaubern' });
  const r = await h.peer.call('hexen', {}, { id: 'danach' });
  assert.equal(r.content[0].text, 'Unbekanntes Werkzeug: hexen');
  const results = h.peer.frames.slice(from).filter((f) => f.msg.t === 'result');
  assert.deepEqual(results.map((f) => f.msg.id), ['danach']);
});
