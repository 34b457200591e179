// Round trips through the helper against two echoes in processes of their own: the floor, a
// program on the helper's WebSocket library in the helper's role that answers each call with the
// helper's very reply bytes (bench/floor/LinkFloor.cpp), and a Node echo that answers frames of the
// same sizes; in rounds of interleaved blocks of back-to-back calls. Then start to hello against the floor program saying the same
// hello, resident memory, and what an idle helper costs in wakeups and scheduler time. Prints
// tab-separated rows: name, figure, baseline, ratio, goal, verdict (scripts/bench makes the
// table). Usage: node tests/e2e/bench/roundtrip.mjs [rounds]; TARN_HELPER_BIN picks the helper and
// TARN_FLOOR_BIN the floor program (release builds give the meaningful figures).
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:http';
import { WebSocket, WebSocketServer } from 'ws';
import { helperBin, helperEnv, makeSandbox, root } from '../peer.mjs';

const floorBin = process.env.TARN_FLOOR_BIN || join(root, 'build', 'release', 'LinkFloor');

const ROUNDS = Number(process.argv[2] || 15);
const CALLS = 300;     // calls per agent and round
const AGENTS = 8;

const median = (v) => { const s = [...v].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
const quantile = (v, q) => { const s = [...v].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const ms = (ns) => ns / 1e6;
// A ratio's median with the middle half of its rounds, "1.10 (1.02–1.21)": how far one reading
// can be trusted on a shared machine.
const ratioText = (v) => `${median(v).toFixed(2)} (${quantile(v, 0.25).toFixed(2)}–${quantile(v, 0.75).toFixed(2)})`;
const row = (name, figure, baseline, ratio, goal, ok) =>
  console.log([name, figure, baseline, ratio, goal, ok === undefined ? 'kept' : ok ? 'ok' : 'MISSED'].join('\t'));

// A WebSocket client with any number of calls in flight, answered by id with the reply's text.
class Caller {
  constructor(ws) {
    this.ws = ws;
    this.pending = new Map();
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      const id = JSON.parse(text).id;
      const done = this.pending.get(id);
      if (done) { this.pending.delete(id); done(text); }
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

// Time on a CPU of all the process's threads, in ns, from the scheduler's own accounting.
function cpuNs(pid) {
  let sum = 0;
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try { sum += Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]); } catch { /* thread gone */ }
  }
  return sum;
}
// Context switches of all the process's threads: every time one of them slept and woke.
function wakeups(pid) {
  let sum = 0;
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      const st = readFileSync(`/proc/${pid}/task/${t}/status`, 'utf8');
      sum += Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(st)[1]) + Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(st)[1]);
    } catch { /* thread gone */ }
  }
  return sum;
}
function rss(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}

// A program in the helper's role (the helper or the floor), connected to a server of ours;
// resolves once its hello came, with the hello's text and the time from spawn to it.
async function clientSide(bin, args = []) {
  const token = 'bench-' + Math.random().toString(36).slice(2);
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
  const http = createServer((req, res) => { res.writeHead(404); res.end(); });
  let helloAt, hello;
  const connected = new Promise((resolve) => {
    http.on('upgrade', (req, socket, head) => {
      if (req.headers.authorization !== `Bearer ${token}`) { socket.destroy(); return; }
      wss.handleUpgrade(req, socket, head, (ws) => {
        ws.once('message', (d) => { helloAt = process.hrtime.bigint(); hello = d.toString('utf8'); resolve(ws); });
      });
    });
  });
  await new Promise((r) => http.listen(0, '127.0.0.1', r));
  const sandbox = makeSandbox();
  const file = `${sandbox.nodeDir}/helper.json`;
  writeFileSync(file, JSON.stringify({ port: http.address().port, token }), { mode: 0o600 });
  chmodSync(file, 0o600);
  const started = process.hrtime.bigint();
  const child = spawn(bin, args, { env: helperEnv(sandbox), stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', r));
  const ws = await connected;
  return {
    caller: new Caller(ws), pid: child.pid, hello, startMs: ms(Number(helloAt - started)), ws,
    stop: async () => { child.kill('SIGKILL'); await exited; ws.terminate(); wss.close(); http.close(); sandbox.cleanup(); },
  };
}

// The floor's echo of one tool: it answers every call with `reply`, the call's id in place of
// the one in it.
async function floorEcho(hello, reply, id) {
  const key = `"id":${JSON.stringify(id)}`;
  const at = reply.indexOf(key);
  if (at < 0) throw new Error('reply without its id');
  const sandbox = makeSandbox();
  const file = join(sandbox.dir, 'echo.txt');
  writeFileSync(file, [hello, reply.slice(0, at) + '"id":"', '"' + reply.slice(at + key.length)].join('\n') + '\n');
  const side = await clientSide(floorBin, ['echo', file]);
  const stop = side.stop;
  side.stop = async () => { await stop(); sandbox.cleanup(); };
  return side;
}

// An echo in a Node process of its own, answering every frame with a reply of `replyBytes`.
async function nodeEcho() {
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


let helloDir;
// The helper's hello in a file, for the floor to say.
function writeHello(text) {
  helloDir ??= makeSandbox();
  const file = join(helloDir.dir, 'hello.json');
  writeFileSync(file, text);
  return file;
}
process.on('exit', () => helloDir?.cleanup());

const h = await clientSide(helperBin);
const e = await nodeEcho();
try {
  const tools = [
    { tool: 'zaubern', name: 'unknown tool' },
    { tool: 'list_windows', name: 'list_windows' },
  ];
  for (const t of tools) {
    // The floor sends back the helper's very reply; the Node echo frames as long as it.
    const sizeFrame = { t: 'call', id: 'size', tool: t.tool, args: { _agent: 'Bench' } };
    const reply = await h.caller.call(sizeFrame);
    const requestBytes = JSON.stringify(sizeFrame).length;
    const helperFrame = (a, id) => ({ t: 'call', id, tool: t.tool, args: { _agent: `Agent ${a}` } });
    const echoFrame = (a, id) => {
      const base = JSON.stringify({ t: 'call', id, reply: reply.length, pad: '' });
      return { t: 'call', id, reply: reply.length, pad: 'x'.repeat(Math.max(0, requestBytes - base.length)) };
    };
    const f = await floorEcho(h.hello, reply, 'size');
    // The floor gets the helper's very frames.
    const sides = [{ ...h, frame: helperFrame }, { ...f, frame: helperFrame }, { ...e, frame: echoFrame }];
    try {
      for (const agents of [1, AGENTS]) {
        // Warm all sides up: the helper's first calls fill caches, the echo's JIT compiles.
        for (const side of sides) await load(side.caller, side.frame, agents, 200);
        const times = sides.map(() => []), ratios = [[], []], per = sides.map(() => []), cpu = [[], []], tails = sides.map(() => []);
        for (let r = 0; r < ROUNDS; r++) {
          // Each side in a block of back-to-back calls, so that no call finds a side idle
          // since the other's; each side goes first in turn, so none always follows another's.
          const sums = sides.map(() => 0);
          for (let k = 0; k < sides.length; k++) {
            const j = (k + r) % sides.length, side = sides[j];
            const c0 = side.pid ? cpuNs(side.pid) : 0;
            const x = await load(side.caller, side.frame, agents, CALLS);
            if (j < 2) cpu[j].push((cpuNs(side.pid) - c0) / (agents * CALLS));
            sums[j] = x.total;
            tails[j].push(...x.times);
          }
          sums.forEach((v, k) => per[k].push(v / (agents * CALLS)));
          ratios[0].push(sums[0] / sums[1]);
          ratios[1].push(sums[0] / sums[2]);
        }
        const us = (ns) => `${(ns / 1000).toFixed(1)} µs`;
        const label = `round trip, ${agents} agent${agents > 1 ? 's' : ''}, ${t.name}`;
        const floorRatio = median(ratios[0]), nodeRatio = median(ratios[1]);
        row(`${label} (floor: C++ echo)`, us(median(per[0])), us(median(per[1])), ratioText(ratios[0]), '≤ 1.25', floorRatio <= 1.25);
        row(`  same, against the Node echo`, us(median(per[0])), us(median(per[2])), ratioText(ratios[1]), '≤ 1.50', nodeRatio <= 1.5);
        const c = median(cpu[0]), cf = median(cpu[1]);
        const cpuRatios = cpu[0].map((v, k) => v / cpu[1][k]);
        const listing = t.tool === 'list_windows';
        row(`  CPU per call, ${agents} agent${agents > 1 ? 's' : ''}, ${t.name} (floor's)`, us(c), us(cf), ratioText(cpuRatios),
          listing ? '≤ 1.25' : '—', listing ? median(cpuRatios) <= 1.25 : undefined);
        if (agents > 1) {
          const slow = ms(quantile(tails[0], 0.999)), floorSlow = ms(quantile(tails[1], 0.999));
          row(`  99.9th percentile call, ${agents} agents, ${t.name} (floor's)`, `${slow.toFixed(2)} ms`, `${floorSlow.toFixed(2)} ms`,
            (slow / floorSlow).toFixed(2), 'no call ≤ 5 ms over', slow - floorSlow <= 5);
        }
      }
    } finally {
      await f.stop();
    }
  }

  const mem = rss(h.pid);
  // An idle helper after a run was named and ended: only its heartbeat should wake it. Counted
  // in context switches and the scheduler's time over 10 s, beside the floor sitting idle on
  // its socket too.
  await h.caller.call({ t: 'call', id: 'run', tool: 'list_windows', args: { _agent: 'Bench', _run: 'bench-run' } });
  h.ws.send(JSON.stringify({ t: 'control', action: 'end', run: 'bench-run' }));
  const idleFloor = await clientSide(floorBin, ['hello', writeHello(h.hello)]);
  // Whatever the end set going (the presence hiding) is over before the count starts.
  await new Promise((r) => setTimeout(r, 1500));
  const IDLE_S = 10;
  const w0 = wakeups(h.pid), c0 = cpuNs(h.pid), fw0 = wakeups(idleFloor.pid), t0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, IDLE_S * 1000));
  const woke = wakeups(h.pid) - w0, idleNs = cpuNs(h.pid) - c0, floorWoke = wakeups(idleFloor.pid) - fw0;
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  await idleFloor.stop();
  // Start to hello over several fresh helpers, each beside a start of the floor program that
  // loads the same libraries and says the same hello (all in the page cache by now).
  const helloFile = writeHello(h.hello);
  const starts = [], floors = [], startRatios = [];
  for (let i = 0; i < 9; i++) {
    const a = await clientSide(helperBin);
    await a.stop();
    const b = await clientSide(floorBin, ['hello', helloFile]);
    await b.stop();
    starts.push(a.startMs); floors.push(b.startMs); startRatios.push(a.startMs / b.startMs);
  }
  const startRatio = median(startRatios);
  row('start to hello (floor: same libraries, same hello)', `${median(starts).toFixed(1)} ms`, `${median(floors).toFixed(1)} ms`, ratioText(startRatios), '≤ 1.25', startRatio <= 1.25);
  row('resident memory after the calls', `${mem.toFixed(1)} MB`, '—', '—', 'about 9.9 MB before');
  const beats = Math.floor(seconds / 3.0);
  row(`idle wakeups over ${IDLE_S} s after a run ended (heartbeat every 3 s)`, `${woke}`, `${beats} beats, floor ${floorWoke}`, (woke / Math.max(beats, 1)).toFixed(2), '≤ 1 per beat', woke <= beats + 1);
  row(`idle CPU over ${IDLE_S} s (scheduler time)`, `${(idleNs / 1e9 / seconds * 100).toFixed(4)} %`, '—', '—', `${(idleNs / 1000 / Math.max(woke, 1)).toFixed(0)} µs per wakeup`);
} finally {
  e.stop();
  await h.stop();
}
process.exit(0);
