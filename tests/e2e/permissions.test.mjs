// The permission requests: "--permissions" at start and the node's "permissions" control action
// each ask for screen-capture access once, and the helper then works as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDesk } from './peer.mjs';

async function start(args = []) {
  const desk = await startDesk({ args });
  // Each state read hands over the log entries since the one before, so they are added up.
  let seen = 0;
  const requests = async () => {
    const { events } = await desk.state();
    seen += events.filter((e) => e.kind === 'captureAccessRequest').length;
    return seen;
  };
  return {
    peer: desk.peer, requests,
    // The control action's answer is not awaited by the helper's protocol, so poll the desktop.
    async until(count) {
      for (let i = 0; i < 100; i++) {
        if ((await requests()) >= count) return;
        await sleep(20);
      }
      assert.fail(`expected ${count} capture access request(s), saw ${await requests()}`);
    },
    stop: desk.stop,
  };
}

test('the permissions control action asks for capture access once and the helper goes on', async () => {
  const d = await start();
  try {
    const before = await d.requests();
    d.peer.control('permissions');
    await d.until(before + 1);
    await sleep(100);
    assert.equal(await d.requests(), before + 1, 'asked once');
    const r = await d.peer.call('list_windows');
    assert.notEqual(r.isError, true, r.content?.[0]?.text);
  } finally {
    await d.stop();
  }
});

test('"--permissions" alone asks at start, then the helper runs normally', async () => {
  const plain = await start();
  let without;
  try { without = await plain.requests(); } finally { await plain.stop(); }

  const d = await start(['--permissions']);
  try {
    await d.until(without + 1);
    const r = await d.peer.call('list_windows');
    assert.notEqual(r.isError, true, r.content?.[0]?.text);
  } finally {
    await d.stop();
  }
});
