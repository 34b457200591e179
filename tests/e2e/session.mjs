// One helper connected to one peer for a whole test file: the before/after hooks and a context
// whose peer, sandbox and helper are set once the file's tests run.
import { after, before } from 'node:test';
import { Peer, makeSandbox, startHelper } from './peer.mjs';

export function useHelper({ hello = true, prepare } = {}) {
  const ctx = {};
  before(async () => {
    ctx.peer = await new Peer().start();
    ctx.sandbox = makeSandbox();
    prepare?.(ctx.sandbox);
    ctx.peer.writeConnectionFile(ctx.sandbox.nodeDir);
    ctx.helper = startHelper(ctx.sandbox);
    if (hello) await ctx.peer.hello();
  });
  after(async () => {
    await ctx.helper?.kill9();
    await ctx.peer?.stop();
    ctx.sandbox?.cleanup();
  });
  return ctx;
}

// The text items of a result, joined by line feeds.
export const textOf = (r) =>
  (r.content ?? []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');
