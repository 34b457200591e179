// Round trip of the cheapest served call against a raw WebSocket echo of the same frame sizes,
// both over the loopback in this process. Usage: node tests/e2e/bench/roundtrip.mjs [calls] [tool]
// (TARN_HELPER_BIN picks the helper; a release build gives the meaningful figure).
import { WebSocket, WebSocketServer } from 'ws';
import { Peer, makeSandbox, startHelper, helperBin } from '../peer.mjs';

const CALLS = Number(process.argv[2] || 2000);
const TOOL = process.argv[3] || 'zaubern';  // unknown name: answered by the dispatch alone
const WARMUP = 200;

async function helperRoundTrips() {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  const helper = startHelper(sandbox);
  try {
    await peer.hello({ timeout: 10000 });
    const args = { _agent: 'Bench' };
    for (let i = 0; i < WARMUP; i++) await peer.call(TOOL, args);
    const sample = await peer.call(TOOL, args, { id: 'c-size' });
    const request = JSON.stringify({ t: 'call', id: 'c-size', tool: TOOL, args });
    const reply = JSON.stringify(sample);
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < CALLS; i++) await peer.call(TOOL, args);
    const ns = Number(process.hrtime.bigint() - t0);
    return { ns, requestBytes: request.length, replyBytes: reply.length };
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
}

async function echoRoundTrips(requestBytes, replyBytes) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.on('listening', r));
  const reply = JSON.stringify({ t: 'result', pad: '' });
  const padded = JSON.stringify({ t: 'result', pad: 'x'.repeat(Math.max(0, replyBytes - reply.length)) });
  wss.on('connection', (ws) => ws.on('message', () => ws.send(padded)));
  const ws = new WebSocket(`ws://127.0.0.1:${wss.address().port}/helper`);
  await new Promise((r, j) => { ws.on('open', r); ws.on('error', j); });
  const base = JSON.stringify({ t: 'call', pad: '' });
  const request = JSON.stringify({ t: 'call', pad: 'x'.repeat(Math.max(0, requestBytes - base.length)) });
  const once = () => new Promise((r) => { ws.once('message', (d) => r(JSON.parse(d.toString('utf8')))); ws.send(request); });
  for (let i = 0; i < WARMUP; i++) await once();
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < CALLS; i++) await once();
  const ns = Number(process.hrtime.bigint() - t0);
  ws.close();
  wss.close();
  return ns;
}

const h = await helperRoundTrips();
const echoNs = await echoRoundTrips(h.requestBytes, h.replyBytes);
const us = (ns) => (ns / CALLS / 1000).toFixed(1);
console.log(`helper:   ${helperBin}`);
console.log(`frames:   call ${h.requestBytes} B, result ${h.replyBytes} B, tool "${TOOL}", ${CALLS} sequential round trips`);
console.log(`helper:   ${(h.ns / 1e6).toFixed(1)} ms total, ${us(h.ns)} µs per call, ${Math.round(CALLS / (h.ns / 1e9))} calls/s`);
console.log(`raw echo: ${(echoNs / 1e6).toFixed(1)} ms total, ${us(echoNs)} µs per call, ${Math.round(CALLS / (echoNs / 1e9))} calls/s`);
console.log(`ratio:    ${(h.ns / echoNs).toFixed(2)} × the raw echo`);
