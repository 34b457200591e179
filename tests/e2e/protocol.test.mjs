// Hello, state and calls as the node sees them.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { Peer, makeSandbox, startHelper } from './peer.mjs';

const TOOLS = ['screenshot', 'list_windows', 'read_ui', 'locate', 'click', 'type', 'key', 'scroll',
  'drag', 'ui_action', 'open_app', 'clipboard', 'automation', 'shell'];
const FEATURES = ['background', 'tarnd-title', 'relaunch', 'visible', 'session'];

let peer, sandbox, helper;
before(async () => {
  peer = await new Peer().start();
  sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  helper = startHelper(sandbox);
});
after(async () => {
  await helper?.kill9();
  await peer?.stop();
  sandbox?.cleanup();
});

test('hello announces version, platform, tools, features and the state', async () => {
  const hello = await peer.hello();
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
  await peer.hello();
  const from = peer.mark();
  peer.control('pause');
  const state = await peer.frame((m) => m.t === 'state', { from });
  assert.deepEqual(Object.keys(state).sort(), ['activity', 'locked', 'paused', 'pausedReason', 'permissions', 't']);
  assert.equal(state.paused, true);
  assert.equal(state.pausedReason, 'in Tarnd angehalten');
  const from2 = peer.mark();
  peer.control('resume');
  const running = await peer.frame((m) => m.t === 'state', { from: from2 });
  assert.equal(running.paused, false);
  assert.equal('pausedReason' in running, false);
});

test('an unknown tool is answered with an error naming it; ms is there, isError only when true', async () => {
  await peer.hello();
  const r = await peer.call('zaubern', { x: 1 });
  assert.equal(r.isError, true);
  assert.deepEqual(r.content, [{ type: 'text', text: 'Unbekanntes Werkzeug: zaubern' }]);
  assert.equal(Number.isInteger(r.ms), true);
  assert.ok(r.ms >= 0);
});

test('a call without a string id or tool gets no answer, and the next call still does', async () => {
  await peer.hello();
  const from = peer.mark();
  peer.send({ t: 'call', tool: 'zaubern' });
  peer.send({ t: 'call', id: 5, tool: 'zaubern' });
  peer.send({ t: 'call', id: 'ohne-tool' });
  peer.send({ t: 'nonsense', id: 'x', tool: 'zaubern' });
  const r = await peer.call('hexen', {}, { id: 'danach' });
  assert.equal(r.content[0].text, 'Unbekanntes Werkzeug: hexen');
  const results = peer.frames.slice(from).filter((f) => f.msg.t === 'result');
  assert.deepEqual(results.map((f) => f.msg.id), ['danach']);
});
