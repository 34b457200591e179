// Round trips through the helper against a raw WebSocket echo in a process of its own, sending and
// answering frames of the same sizes, in interleaved rounds; then start to hello, memory and idle
// CPU. Prints tab-separated rows: name, figure, baseline, ratio, goal, verdict (scripts/bench makes
// the table). Usage: node tests/e2e/bench/roundtrip.mjs [rounds]; TARN_HELPER_BIN picks the helper
// (a release build gives the meaningful figures).
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:http';
import { WebSocket, WebSocketServer } from 'ws';
import { makeSandbox, startHelper } from '../peer.mjs';

const ROUNDS = Number(process.argv[2] || 9);
const CALLS = 300;     // calls per agent and round
const AGENTS = 8;

const median = (v) => { const s = [...v].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
const quantile = (v, q) => { const s = [...v].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const ms = (ns) => ns / 1e6;
const row = (name, figure, baseline, ratio, goal, ok) =>
  console.log([name, figure, baseline, ratio, goal, ok === undefined ? 'kept' : ok ? 'ok' : 'MISSED'].join('\t'));

// A WebSocket client with any number of calls in flight, answered by id.
class Caller {
  constructor(ws) {
    this.ws = ws;
    this.pending = new Map();
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      const id = JSON.parse(text).id;
      const done = this.pending.get(id);
      if (done) { this.pending.delete(id); done(text.length); }
    });
  }
  call(frame) {
    return new Promise((r) => { this.pending.set(frame.id, r); this.ws.send(JSON.stringify(frame)); });
  }
}

// `agents` loops of `calls` sequential calls each, all at once; the time of each call in ns.
async function load(caller, makeFrame, agents, calls) {
  const times = [];
  let next = 0;
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: agents }, async (_, a) => {
    for (let i = 0; i < calls; i++) {
      const s = process.hrtime.bigint();
      await caller.call(makeFrame(a, `c${next++}`));
      times.push(Number(process.hrtime.bigint() - s));
    }
  }));
  return { total: Number(process.hrtime.bigint() - t0), times };
}

// One agent: a call to the helper and one to the echo in turn, so both sides wake from the same
// idle for each call; the round's figure is the sum of each side's calls.
async function alternate(h, e, helperFrame, echoFrame, calls) {
  let ours = 0, floor = 0, next = 0;
  for (let i = 0; i < calls; i++) {
    const id = `p${next++}`;
    let s = process.hrtime.bigint();
    await h.call(helperFrame(0, id));
    ours += Number(process.hrtime.bigint() - s);
    s = process.hrtime.bigint();
    await e.call(echoFrame(0, id));
    floor += Number(process.hrtime.bigint() - s);
  }
  return { ours, floor };
}

// The helper, connected to a server of ours; resolves once its hello came.
async function helperSide() {
  const token = 'bench-' + Math.random().toString(36).slice(2);
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
  const http = createServer((req, res) => { res.writeHead(404); res.end(); });
  let hello;
  const connected = new Promise((resolve) => {
    http.on('upgrade', (req, socket, head) => {
      if (req.headers.authorization !== `Bearer ${token}`) { socket.destroy(); return; }
      wss.handleUpgrade(req, socket, head, (ws) => {
        ws.once('message', (d) => { hello = process.hrtime.bigint(); resolve(ws); });
      });
    });
  });
  await new Promise((r) => http.listen(0, '127.0.0.1', r));
  const sandbox = makeSandbox();
  const file = `${sandbox.nodeDir}/helper.json`;
  writeFileSync(file, JSON.stringify({ port: http.address().port, token }), { mode: 0o600 });
  chmodSync(file, 0o600);
  const started = process.hrtime.bigint();
  const helper = startHelper(sandbox);
  const ws = await connected;
  const caller = new Caller(ws);
  return {
    caller, helper, startMs: ms(Number(hello - started)),
    stop: async () => { await helper.kill9(); ws.terminate(); wss.close(); http.close(); sandbox.cleanup(); },
  };
}

// An echo in a process of its own, answering every frame with a reply of `replyBytes`.
async function echoSide() {
  const code = `
    const { WebSocketServer } = require('ws');
    const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    wss.on('listening', () => process.stdout.write(String(wss.address().port) + '\\n'));
    wss.on('connection', (ws) => ws.on('message', (d) => {
      const m = JSON.parse(d.toString('utf8'));
      const base = JSON.stringify({ t: 'result', id: m.id, pad: '' });
      ws.send(JSON.stringify({ t: 'result', id: m.id, pad: 'x'.repeat(Math.max(0, m.reply - base.length)) }));
    }));`;
  const child = spawn(process.execPath, ['-e', code], { cwd: new URL('..', import.meta.url).pathname, stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((r) => child.stdout.once('data', (d) => r(Number(d.toString().trim()))));
  const ws = new WebSocket(`ws://127.0.0.1:${port}/helper`);
  await new Promise((r, j) => { ws.on('open', r); ws.on('error', j); });
  return { caller: new Caller(ws), stop: () => { ws.close(); child.kill(); } };
}

function rss(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}
function cpuTicks(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]); // utime + stime, in clock ticks
}

// Process start of a program that does nothing: the floor under "start to hello".
async function bareStartMs() {
  const t0 = process.hrtime.bigint();
  await new Promise((r) => spawn('/bin/true').on('exit', r));
  return ms(Number(process.hrtime.bigint() - t0));
}

const h = await helperSide();
const e = await echoSide();
try {
  const tools = [
    { tool: 'zaubern', name: 'unknown tool' },
    { tool: 'list_windows', name: 'list_windows' },
  ];
  for (const t of tools) {
    // The echo sends back frames as long as the helper's answers.
    const sizeFrame = { t: 'call', id: 'size', tool: t.tool, args: { _agent: 'Bench' } };
    const replyBytes = await h.caller.call(sizeFrame);
    const requestBytes = JSON.stringify(sizeFrame).length;
    const helperFrame = (a, id) => ({ t: 'call', id, tool: t.tool, args: { _agent: `Agent ${a}` } });
    const echoFrame = (a, id) => {
      const base = JSON.stringify({ t: 'call', id, reply: replyBytes, pad: '' });
      return { t: 'call', id, reply: replyBytes, pad: 'x'.repeat(Math.max(0, requestBytes - base.length)) };
    };
    for (const agents of [1, AGENTS]) {
      // Warm both sides up: the helper's first calls fill caches, the echo's JIT compiles.
      await load(h.caller, helperFrame, agents, 200);
      await load(e.caller, echoFrame, agents, 200);
      const ratios = [], ours = [], floor = [], oursTimes = [], floorTimes = [];
      for (let r = 0; r < ROUNDS; r++) {
        if (agents === 1) {
          const p = await alternate(h.caller, e.caller, helperFrame, echoFrame, CALLS);
          ours.push(p.ours / CALLS); floor.push(p.floor / CALLS);
          ratios.push(p.ours / p.floor);
          continue;
        }
        // Each side goes first in every other round, so neither always follows the other's load.
        const first = r % 2 ? e : h;
        const x = await load(first.caller, first === h ? helperFrame : echoFrame, agents, CALLS);
        const y = await load((first === h ? e : h).caller, first === h ? echoFrame : helperFrame, agents, CALLS);
        const [a, b] = first === h ? [x, y] : [y, x];
        ours.push(a.total / (agents * CALLS)); floor.push(b.total / (agents * CALLS));
        ratios.push(a.total / b.total);
        oursTimes.push(...a.times); floorTimes.push(...b.times);
      }
      const ratio = median(ratios);
      const label = `round trip, ${agents} agent${agents > 1 ? 's' : ''}, ${t.name} (echo process)`;
      row(label, `${(median(ours) / 1000).toFixed(1)} µs`, `${(median(floor) / 1000).toFixed(1)} µs`, ratio.toFixed(2), '≤ 1.50', ratio <= 1.5);
      if (agents > 1) {
        const slow = ms(quantile(oursTimes, 0.999)), echoSlow = ms(quantile(floorTimes, 0.999));
        row(`  99.9th percentile call, ${agents} agents, ${t.name}`, `${slow.toFixed(2)} ms`, `${echoSlow.toFixed(2)} ms`,
          (slow / echoSlow).toFixed(2), 'no call ≤ 5 ms over', slow <= 5);
      }
    }
  }

  // Resident memory after the calls, and CPU while nothing happens for three seconds.
  const mem = rss(h.helper.pid);
  const t0 = cpuTicks(h.helper.pid), w0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, 3000));
  const ticks = cpuTicks(h.helper.pid) - t0;
  const idle = (ticks / 100) / (Number(process.hrtime.bigint() - w0) / 1e9) * 100;
  // Start to hello over several fresh helpers, each beside a spawn of /bin/true (both with the
  // program in the page cache, as the first start above may not have had it).
  const starts = [], bare = [];
  for (let i = 0; i < 7; i++) {
    const other = await helperSide();
    starts.push(other.startMs);
    await other.stop();
    bare.push(await bareStartMs());
  }
  const startMs = median(starts), bareMs = median(bare);
  row('start to hello (spawn of /bin/true)', `${startMs.toFixed(1)} ms`, `${bareMs.toFixed(1)} ms`, (startMs / bareMs).toFixed(2), 'about 6.6 ms before');
  row('resident memory after the calls', `${mem.toFixed(1)} MB`, '—', '—', 'about 9.9 MB before');
  row('idle CPU over 3 s', `${idle.toFixed(3)} %`, '—', '—', 'about 0.003 % before');
} finally {
  e.stop();
  await h.stop();
}
process.exit(0);
