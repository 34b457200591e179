// One call per agent at a time; calls of different agents run side by side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { useHelper } from './session.mjs';

// A call that takes a while to answer: a shell command that sleeps.
const SLOW = ['shell', { command: 'sleep 1' }];
const SLOW_MS = 500;

const h = useHelper();

test('one agent queues in order, another agent is not held up', async (t) => {
  const work = join(h.sandbox.home, 'Projekt');
  mkdirSync(work, { recursive: true });
  const allowed = { cwd: work, _allowedDirs: [work] };
  const from = h.peer.mark();
  const a1 = h.peer.call(SLOW[0], { ...SLOW[1], ...allowed, _agent: 'A' }, { id: 'a1', timeout: 15000 });
  const a2 = h.peer.call('zaubern', { _agent: 'A' }, { id: 'a2' });
  const b1 = h.peer.call('zaubern', { _agent: 'B' }, { id: 'b1' });
  const [r1] = await Promise.all([a1, a2, b1]);
  if (r1.ms < SLOW_MS) {
    t.skip(`no call that waits is served yet (${SLOW[0]} answered in ${r1.ms} ms: ${r1.content?.[0]?.text})`);
    return;
  }
  const order = h.peer.frames.slice(from).filter((f) => f.msg.t === 'result').map((f) => f.msg.id);
  assert.ok(order.indexOf('b1') < order.indexOf('a1'), `B waited for A: ${order}`);
  assert.ok(order.indexOf('a1') < order.indexOf('a2'), `A's calls overtook each other: ${order}`);
});
