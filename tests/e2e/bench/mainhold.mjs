// The longest time the helper's main loop is held during one step: a second agent calls an
// unknown tool every 5 ms while the step runs, and the longest of those round trips is the
// figure (an unknown tool is answered at once on the main loop, so its round trip is the time
// the loop was busy elsewhere). Steps: a background click, key, scroll and ui_action on an app
// that answers no accessibility message; a click, a ui_action and a click into a field followed
// by a type on an app that answers each after 300 ms (past the 0.25 s time-out of a write, so the
// text takes the keys route); a 1 MB text typed in the background; a foreground click and key on
// the app that answers nothing. Then how long the node's stop takes to be acknowledged when it
// comes right behind a call whose frame carries 1 MB or 4 MB of text.
// Prints tab-separated rows like roundtrip.mjs: name, figure, baseline (none), ratio (none),
// goal, verdict. Usage: node tests/e2e/bench/mainhold.mjs [rounds] [part of a step's name];
// TARN_HELPER_BIN picks the helper (release builds give the meaningful figures).
import { startDesk } from '../peer.mjs';

const ROUNDS = Number(process.argv[2] || 3);
const GOAL_MS = 100;
const PING_EVERY_MS = 5;

const SCENE = {
  pointer: [1000, 900],
  apps: [
    { pid: 20, name: 'Vorn', active: true,
      windows: [{ id: 200, frame: [900, 600, 400, 300], ax: { children: [
        { id: 'mine', role: 'AXTextArea', value: '', focused: true, frame: [910, 620, 380, 260] }] } }] },
    { pid: 41, name: 'Hängt', bundleId: 'de.bench.haengt', behaviour: { responds: false },
      windows: [{ id: 410, frame: [100, 100, 400, 300], ax: { children: [
        { id: 'hungButton', role: 'AXButton', title: 'Weiter', frame: [150, 150, 100, 30] }] } }] },
    { pid: 42, name: 'Langsam', bundleId: 'de.bench.langsam', behaviour: { latencyMs: 300 },
      windows: [{ id: 420, frame: [100, 450, 400, 300], ax: { children: [
        { id: 'slowButton', role: 'AXButton', title: 'Weiter', frame: [150, 500, 100, 30] },
        { id: 'slowField', role: 'AXTextField', value: '', frame: [150, 560, 280, 24] }] } }] },
    { pid: 43, name: 'Web', bundleId: 'de.bench.web', path: '/Applications/Web.app',
      frameworks: ['Electron Framework.framework'],
      windows: [{ id: 430, frame: [550, 100, 300, 300], ax: { children: [
        { id: 'webField', role: 'AXTextField', value: '', frame: [560, 120, 280, 24] }] } }] },
  ],
};

const BACKGROUND = { _mode: 'background', _agent: 'Ada', _run: 'bench', _allowedApps: ['*'] };
const FOREGROUND = { _agent: 'Ada', _run: 'bench', _allowedApps: ['*'] };

const median = (v) => { const s = [...v].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };

// Runs step() while a second agent pings; the longest ping round trip in ms, and the step's answer.
async function held(peer, step) {
  let running = true;
  let longest = 0;
  let n = 0;
  const pinger = (async () => {
    while (running) {
      const t = process.hrtime.bigint();
      await peer.call('bench_ping', { _agent: 'Ping' }, { id: `ping-${n++}`, timeout: 120000 });
      longest = Math.max(longest, Number(process.hrtime.bigint() - t) / 1e6);
      await new Promise((r) => setTimeout(r, PING_EVERY_MS));
    }
  })();
  // Let the pinger run first, so the figure covers the whole step.
  await new Promise((r) => setTimeout(r, 30));
  const answer = await step();
  running = false;
  await pinger;
  return { longest, answer };
}

const STEPS = [
  ['click on a hung app', (peer) => peer.call('click', { ...BACKGROUND, app: 'Hängt', x: 200, y: 165 }, { timeout: 120000 })],
  ['key on a hung app', (peer) => peer.call('key', { ...BACKGROUND, app: 'Hängt', keys: 'cmd+s' }, { timeout: 120000 })],
  ['scroll on a hung app', (peer) => peer.call('scroll', { ...BACKGROUND, app: 'Hängt', x: 200, y: 200, dy: 3 }, { timeout: 120000 })],
  ['click on an app answering in 300 ms', (peer) => peer.call('click', { ...BACKGROUND, app: 'Langsam', x: 200, y: 515 }, { timeout: 120000 })],
  ['ui_action by title on a hung app', (peer) => peer.call('ui_action', { ...BACKGROUND, app: 'Hängt', title: 'Weiter' }, { timeout: 120000 })],
  ['ui_action on an app answering in 300 ms', (peer) => peer.call('ui_action', { ...BACKGROUND, app: 'Langsam', title: 'Weiter' }, { timeout: 120000 })],
  ['type through a text route on an app answering in 300 ms', async (peer) => {
    await peer.call('click', { ...BACKGROUND, app: 'Langsam', x: 200, y: 572 }, { timeout: 120000 });
    return peer.call('type', { ...BACKGROUND, app: 'Langsam', text: 'Hallo Welt' }, { timeout: 120000 });
  }],
  ['type 1 MB (background)', async (peer) => {
    await peer.call('click', { ...BACKGROUND, app: 'Web', x: 600, y: 132 }, { timeout: 120000 });
    return peer.call('type', { ...BACKGROUND, app: 'Web', text: 'a'.repeat(1000 * 1000) }, { timeout: 120000 });
  }],
  ['click on a hung app (foreground)', (peer) => peer.call('click', { ...FOREGROUND, x: 200, y: 165 }, { timeout: 120000 })],
  ['key on a hung app (foreground)', (peer) => peer.call('key', { ...FOREGROUND, app: 'Hängt', keys: 'x' }, { timeout: 120000 })],
];

// The steps whose names hold the second argument, when given.
const ONLY = process.argv[3];
const chosen = STEPS.filter(([name]) => !ONLY || name.includes(ONLY));
const figures = new Map(chosen.map(([name]) => [name, []]));
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, step] of chosen) {
    const desk = await startDesk({ scene: SCENE });
    try {
      const { longest, answer } = await held(desk.peer, () => step(desk.peer));
      // A refused text would time nothing worth knowing.
      if (name.startsWith('type') && answer.isError) throw new Error(`${name}: ${JSON.stringify(answer.content)}`);
      figures.get(name).push(longest);
    } finally {
      await desk.stop();
    }
  }
}

// The node's stop sent right behind a call whose frame carries a long text (refused as too long,
// or typed into an app that does not run): the time from sending the stop until the helper's
// state says paused. Later calls wait for such a frame to be read, the stop does not.
const STOPS = [['stop behind a 1 MB frame', 1024 * 1024, 'Nirgends'], ['stop behind a 4 MB frame', 4 * 1024 * 1024, 'Web']]
  .filter(([name]) => !ONLY || name.includes(ONLY));
for (const [name] of STOPS) figures.set(name, []);
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, bytes, app] of STOPS) {
    const desk = await startDesk({ scene: SCENE });
    try {
      const from = desk.peer.mark();
      const answer = desk.peer.call('type', { ...FOREGROUND, app, text: 'a'.repeat(bytes) }, { timeout: 120000 });
      const t = process.hrtime.bigint();
      desk.peer.control('stop');
      await desk.peer.frame((m) => m.t === 'state' && m.paused === true, { from, timeout: 120000, what: 'paused state' });
      figures.get(name).push(Number(process.hrtime.bigint() - t) / 1e6);
      if (!(await answer).isError) throw new Error(`${name}: the call was not refused`);
    } finally {
      await desk.stop();
    }
  }
}
for (const [name, values] of figures) {
  const ms = median(values);
  const label = name.startsWith('stop') ? name : `longest main-thread hold: ${name}`;
  console.log([label, `${ms.toFixed(1)} ms`, '—', '—', `≤ ${GOAL_MS} ms`,
    ms <= GOAL_MS ? 'ok' : 'MISSED'].join('\t'));
}
