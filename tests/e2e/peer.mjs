// The node side of the helper's link: writes helper.json, serves ws://127.0.0.1:port/helper with
// the token check, starts the built helper and lets a test wait for its frames.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, chmodSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '..', '..');
export const helperBin = process.env.TARN_HELPER_BIN || join(root, 'build', 'dev', 'tarn-helper');

export const PAUSE_TEXT = 'Pausiert (in Tarnd angehalten). Weiter in Tarnd.';

// A temporary home for one helper: node dir, data dir (halt file) and home.
export function makeSandbox() {
  const dir = mkdtempSync(join(tmpdir(), 'tarn-e2e-'));
  const s = {
    dir,
    nodeDir: join(dir, 'node'),
    dataDir: join(dir, 'data'),
    home: join(dir, 'home'),
    haltDir: join(dir, 'data', 'Tarn Helper'),
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
  for (const d of [s.nodeDir, s.dataDir, s.home]) mkdirSync(d, { recursive: true });
  return s;
}

export class Peer {
  constructor({ token = 'e2e-' + Math.random().toString(36).slice(2) } = {}) {
    this.token = token;
    this.frames = [];     // {sock, msg} in arrival order, every socket
    this.sockets = [];    // accepted WebSockets in order
    this.rejected = 0;    // upgrades refused for a wrong token or path
    this.waiters = new Set();
    this.nextId = 1;
  }

  async start() {
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
    this.http = createServer((req, res) => { res.writeHead(404); res.end(); });
    this.http.on('upgrade', (req, socket, head) => {
      if (req.url !== '/helper' || req.headers.authorization !== `Bearer ${this.token}`) {
        this.rejected++;
        socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
        this.notify();
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
    });
    await new Promise((r) => this.http.listen(0, '127.0.0.1', r));
    this.port = this.http.address().port;
    return this;
  }

  accept(ws) {
    const index = this.sockets.length;
    this.sockets.push(ws);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let msg;
      try { msg = JSON.parse(data.toString('utf8')); } catch { return; }
      this.frames.push({ sock: index, msg });
      this.notify();
    });
    ws.on('close', () => this.notify());
    this.notify();
  }

  notify() {
    for (const w of [...this.waiters]) w();
  }

  // Writes the connection file (mode 0600) into `dir`; `token` overrides the peer's own.
  writeConnectionFile(dir, token = this.token) {
    const path = join(dir, 'helper.json');
    writeFileSync(path, JSON.stringify({ port: this.port, token }), { mode: 0o600 });
    chmodSync(path, 0o600);
    return path;
  }

  mark() { return this.frames.length; }

  // Resolves once check() returns a value other than undefined; rejects after `timeout` ms.
  until(check, timeout = 8000, what = 'condition') {
    return new Promise((resolvePromise, reject) => {
      const tryIt = () => {
        let v;
        try { v = check(); } catch (e) { cleanup(); reject(e); return; }
        if (v !== undefined) { cleanup(); resolvePromise(v); }
      };
      const timer = setTimeout(() => { cleanup(); reject(new Error(`timed out waiting for ${what}`)); }, timeout);
      const cleanup = () => { clearTimeout(timer); this.waiters.delete(tryIt); };
      this.waiters.add(tryIt);
      tryIt();
    });
  }

  // The first frame at or after `from` for which pred holds.
  frame(pred, { from = 0, timeout = 8000, what = 'frame' } = {}) {
    return this.until(() => {
      for (let i = from; i < this.frames.length; i++) if (pred(this.frames[i].msg, this.frames[i])) return this.frames[i].msg;
      return undefined;
    }, timeout, what);
  }

  hello(opts = {}) { return this.frame((m) => m.t === 'hello', { what: 'hello', ...opts }); }

  // The socket the helper is connected on now (the last one that is open).
  current() {
    for (let i = this.sockets.length - 1; i >= 0; i--) if (this.sockets[i].readyState === 1) return this.sockets[i];
    return undefined;
  }

  send(msg, ws = this.current()) {
    if (!ws) throw new Error('no open socket');
    ws.send(JSON.stringify(msg));
  }

  // Sends a call and resolves with its result frame.
  call(tool, args = {}, { id = `c${this.nextId++}`, timeout = 8000, ws } = {}) {
    const from = this.mark();
    this.send({ t: 'call', id, tool, args }, ws);
    return this.frame((m) => m.t === 'result' && m.id === id, { from, timeout, what: `result of ${tool} (${id})` });
  }

  control(action, run) {
    const msg = { t: 'control', action };
    if (run !== undefined) msg.run = run;
    this.send(msg);
  }

  async stop() {
    for (const ws of this.sockets) ws.terminate();
    this.wss?.close();
    await new Promise((r) => (this.http ? this.http.close(() => r()) : r()));
    this.http?.closeAllConnections?.();
  }
}

// The helper's environment for a sandbox: only this sandbox's connection file, data and home.
export function helperEnv(sandbox, { scene, sceneText, control, env = {} } = {}) {
  const childEnv = { ...process.env };
  delete childEnv.TARN_HELPER_TOKEN_FILE;
  delete childEnv.TARN_SIM_SCENE;
  delete childEnv.TARN_SIM_CONTROL;
  Object.assign(childEnv, {
    TARN_NODE_DIR: sandbox.nodeDir,
    HOME: sandbox.home,
    XDG_DATA_HOME: sandbox.dataDir,
    // Leak reports at the forced exits would only be noise.
    ASAN_OPTIONS: 'detect_leaks=0',
  }, env);
  if (sceneText !== undefined) {
    scene = join(sandbox.dir, 'scene.json');
    writeFileSync(scene, sceneText);
  }
  if (scene) childEnv.TARN_SIM_SCENE = scene;
  if (control) childEnv.TARN_SIM_CONTROL = control;
  return childEnv;
}

// Starts the helper against a sandbox; returns the child with `exited`, a promise of
// {code, signal}, and `stderrText`, the text so far.
export function startHelper(sandbox, opts = {}) {
  const child = spawn(helperBin, opts.args ?? [], { env: helperEnv(sandbox, opts), stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (d) => { child.stderrText += d.toString('utf8'); });
  child.stdout.on('data', () => {});
  child.exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  child.kill9 = async () => { if (child.exitCode === null && child.signalCode === null) { child.kill('SIGKILL'); } return child.exited; };
  return child;
}

// A helper on `scene` (or the built-in desktop) with its control socket, connected to a fresh
// peer: `state()` is the desktop now with the log entries since the last look, `user(events)`
// plays the user's input, `stop()` ends it all.
// `prepare(sandbox)` may fill the sandbox's folders before the helper starts.
export async function startDesk({ scene, args, prepare } = {}) {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  prepare?.(sandbox);
  peer.writeConnectionFile(sandbox.nodeDir);
  const control = join(sandbox.dir, 'sim.sock');
  const sceneText = scene === undefined ? undefined : JSON.stringify(scene);
  const helper = startHelper(sandbox, { sceneText, control, args });
  await peer.hello();
  return {
    peer,
    state: () => simControl(control, { op: 'state' }),
    user: async (events) => {
      const answer = await simControl(control, { op: 'user', events });
      if (answer.ok !== true) throw new Error(`user input refused: ${JSON.stringify(answer)}`);
    },
    stop: async () => {
      await helper.kill9();
      await peer.stop();
      sandbox.cleanup();
    },
  };
}

// One request on the simulated desktop's control socket; resolves with the parsed answer.
export function simControl(path, request, timeout = 5000) {
  return new Promise((resolvePromise, reject) => {
    const sock = createConnection(path);
    let buf = '';
    const timer = setTimeout(() => { sock.destroy(); reject(new Error('control socket timed out')); }, timeout);
    sock.on('connect', () => sock.write(JSON.stringify(request) + '\n'));
    sock.on('data', (d) => {
      buf += d.toString('utf8');
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        sock.end();
        try { resolvePromise(JSON.parse(buf.slice(0, nl))); } catch (e) { reject(e); }
      }
    });
    sock.on('error', (e) => { clearTimeout(timer); reject(e); });
  });
}

// The element with the scene id `id` in a desktop state from the control socket, in any window.
export function simElement(state, id) {
  const walk = (el) => {
    if (!el || typeof el !== 'object') return undefined;
    if (el.id === id) return el;
    for (const child of el.children ?? []) {
      const found = walk(child);
      if (found) return found;
    }
    return undefined;
  };
  for (const app of state.apps ?? []) {
    for (const w of app.windows ?? []) {
      const found = walk(w.ax);
      if (found) return found;
    }
  }
  return undefined;
}
