// The link itself: token refusal and retry, reconnects, close code 4001, broken scenes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Peer, makeSandbox, startHelper } from './peer.mjs';

// Resolves once the helper's log holds `text` (the log and the socket are two pipes: a line
// written before a frame may arrive after it).
async function loggedBy(helper, text) {
  for (let n = 0; n < 200 && !helper.stderrText.includes(text); n++)
    await new Promise((r) => setTimeout(r, 50));
  assert.ok(helper.stderrText.includes(text), `${text} not in:\n${helper.stderrText}`);
}

async function withHelper(fn, opts = {}) {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  let helper;
  try {
    await fn({ peer, sandbox, start: (o = {}) => (helper = startHelper(sandbox, { ...opts, ...o })) });
  } finally {
    await helper?.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
}

test('a wrong token is refused at the upgrade and the helper keeps trying until it is right', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    const file = peer.writeConnectionFile(sandbox.nodeDir, 'falsch');
    const helper = start();
    // The first attempt comes at once, the next with the following beat.
    await peer.until(() => (peer.rejected >= 3 ? true : undefined), 12000, 'three refused upgrades');
    assert.equal(peer.sockets.length, 0);
    peer.writeConnectionFile(sandbox.nodeDir);
    const hello = await peer.hello({ timeout: 8000 });
    assert.equal(hello.version, '0.9.0');
    await loggedBy(helper, 'wieder verbunden');
    // The log names the refusal once, not at every beat, and the return once.
    const lines = helper.stderrText.split('\n').filter((l) => l.includes('verbindung:'))
      .map((l) => l.replace(/^\[helper [0-9.]+\] /, ''));
    const node = `Node unter 127.0.0.1:${peer.port}`;
    assert.deepEqual(lines, [
      `verbindung: ${node} lehnt die Verbindung ab (HTTP 401, Token; aus ${file})`,
      `verbindung: wieder verbunden mit 127.0.0.1:${peer.port} (${file})`,
    ]);
  });
});

test('a missing node and a broken connection file are each named once', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    const helper = start();
    const file = join(sandbox.nodeDir, 'helper.json');
    const logged = (text) => loggedBy(helper, text);
    await logged('keine brauchbare Verbindungsdatei');
    writeFileSync(file, '{"port": 1', { mode: 0o600 });
    await logged('unbrauchbar');
    // A port nobody listens on: the node went away.
    const gone = await new Peer().start();
    const port = gone.port;
    await gone.stop();
    writeFileSync(file, JSON.stringify({ port, token: 'x' }), { mode: 0o600 });
    await logged('nicht erreichbar');
    peer.writeConnectionFile(sandbox.nodeDir);
    await peer.hello({ timeout: 8000 });
    await logged('wieder verbunden');
    const lines = helper.stderrText.split('\n').filter((l) => l.includes('verbindung:'))
      .map((l) => l.replace(/^\[helper [0-9.]+\] verbindung: /, ''));
    assert.deepEqual(lines, [
      `keine brauchbare Verbindungsdatei (gesucht: ${file}, ${join(sandbox.home, '.tarn-node', 'helper.json')})`,
      `Verbindungsdatei ${file} unbrauchbar: kein JSON-Objekt mit „port“ (ganze Zahl 0…65535) und „token“ (Text ohne Steuerzeichen)`,
      `Node unter 127.0.0.1:${port} nicht erreichbar (Connection refused; aus ${file})`,
      `wieder verbunden mit 127.0.0.1:${peer.port} (${file})`,
    ]);
  });
});

test('TARN_SIM_CONTROL on a file that is not a socket is refused, names the path once and keeps the file', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const notes = join(sandbox.dir, 'notizen.txt');
    writeFileSync(notes, 'nicht löschen\n');
    const helper = start({ control: notes });
    const { code } = await helper.exited;
    assert.equal(code, 2);
    assert.equal(helper.stderrText,
      `tarn-helper: Steuer-Socket ${notes}: something other than a socket is there; it stays untouched\n`);
    assert.equal(readFileSync(notes, 'utf8'), 'nicht löschen\n');
    assert.equal(peer.sockets.length + peer.rejected, 0);
  });
  // A folder that is not there: the path once, the system's reason.
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const path = join(sandbox.dir, 'fehlt', 'sim.sock');
    const helper = start({ control: path });
    const { code } = await helper.exited;
    assert.equal(code, 2);
    assert.equal(helper.stderrText.split(path).length, 2, helper.stderrText);
    assert.match(helper.stderrText, /^tarn-helper: Steuer-Socket .*: No such file or directory\n$/);
  });
});

test('a scene file that is no JSON says where it breaks', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const helper = start({ sceneText: '{\n  "currentSpace": 1,\n  "pointer": [1, 2,]\n}\n' });
    const { code } = await helper.exited;
    assert.equal(code, 2);
    assert.match(helper.stderrText, /scene\.json: not valid JSON at line 3, column 20: syntax error/);
    assert.equal(peer.sockets.length + peer.rejected, 0);
  });
});

test('close code 4000 makes the helper reconnect with a new hello', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const helper = start();
    await peer.hello();
    peer.current().close(4000, 'neu');
    const from = peer.mark();
    const hello = await peer.hello({ from, timeout: 8000 });
    assert.equal(hello.t, 'hello');
    assert.equal(peer.sockets.length, 2);
    assert.equal(helper.exitCode, null);
    // The new socket serves calls.
    const r = await peer.call('zaubern');
    assert.equal(r.content[0].text, 'Unbekanntes Werkzeug: zaubern');
  });
});

test('close code 4001 ends the helper with status 3', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const helper = start();
    await peer.hello();
    peer.current().close(4001, 'ende');
    const { code } = await helper.exited;
    assert.equal(code, 3);
  });
});

test('a scene with an unknown key ends the start with status 2 and its message, before connecting', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const helper = start({ sceneText: JSON.stringify({ currentSpace: 1, bildschirme: [] }) });
    const { code } = await helper.exited;
    assert.equal(code, 2);
    assert.match(helper.stderrText, /bildschirme/);
    assert.equal(peer.sockets.length + peer.rejected, 0);
  });
});

test('a scene nested thousands of levels deep ends the start with status 2 and a clear message', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const levels = 8000;
    const sceneText = '{"apps":[{"windows":[{"ax":' + '{"children":['.repeat(levels) + '{}' +
      ']}'.repeat(levels) + '}]}]}';
    const helper = start({ sceneText });
    const { code } = await helper.exited;
    assert.equal(code, 2);
    assert.match(helper.stderrText, /nested deeper than 512 levels/);
    assert.equal(peer.sockets.length + peer.rejected, 0);
  });
});

test('the cursor preview writes its sheet and exits; a failed write says so', async () => {
  const { existsSync, readFileSync } = await import('node:fs');
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    const out = `${sandbox.dir}/vorschau.png`;
    // A mascot that cannot be read leaves the badges and is no failure.
    const drawn = start({ args: ['--render-cursor-preview', out, `${sandbox.dir}/fehlt.png`] });
    assert.equal((await drawn.exited).code, 0);
    const png = readFileSync(out);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.equal(png.readUInt32BE(16), 4600);
    assert.equal(png.readUInt32BE(20), 1200);
    assert.equal(drawn.stderrText, '');

    const unwritable = `${sandbox.dir}/kein/ordner/vorschau.png`;
    const failing = start({ args: ['--render-cursor-preview', unwritable] });
    assert.equal((await failing.exited).code, 1);
    if (!failing.stderr.closed) await new Promise((r) => failing.stderr.once('close', r));
    assert.equal(failing.stderrText.trim().split('\n').length, 1);
    assert.match(failing.stderrText, /kein\/ordner\/vorschau\.png/);
    assert.equal(existsSync(unwritable), false);
    assert.equal(peer.sockets.length, 0);
  });
});

test('the helper ends on the beat after its parent is gone', async () => {
  const { spawn } = await import('node:child_process');
  const { helperBin, helperEnv } = await import('./peer.mjs');
  await withHelper(async ({ peer, sandbox }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    // A shell starts the helper, tells its pid and ends when told: the helper is orphaned.
    const parent = spawn('sh', ['-c', '"$0" & echo $!; read line', helperBin], {
      env: helperEnv(sandbox), stdio: ['pipe', 'pipe', 'ignore'],
    });
    const pid = await new Promise((r) => parent.stdout.once('data', (d) => r(Number(String(d).trim()))));
    try {
      await peer.hello();
      const ws = peer.current();
      const closed = new Promise((r) => ws.once('close', r));
      const parentExited = new Promise((r) => parent.once('exit', r));
      parent.stdin.end('\n');
      await parentExited;
      await closed;
      // Gone, or a zombie nobody has reaped yet. Closing the socket is its first step out; the
      // rest (the sanitizers' checks at exit on a loaded machine) may take a moment.
      const { readFileSync } = await import('node:fs');
      const state = () => {
        try { return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0]; } catch { return 'gone'; }
      };
      let stateLetter = state();
      for (let waited = 0; stateLetter !== 'gone' && stateLetter !== 'Z' && waited < 5000; waited += 50) {
        await new Promise((r) => setTimeout(r, 50));
        stateLetter = state();
      }
      assert.ok(stateLetter === 'gone' || stateLetter === 'Z', `helper still runs (${stateLetter})`);
    } finally {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
  });
});

test('the hello reports what the desktop says: a locked screen, a missing permission', async () => {
  await withHelper(async ({ peer, sandbox, start }) => {
    peer.writeConnectionFile(sandbox.nodeDir);
    start({ sceneText: JSON.stringify({ helper: { locked: true, trusted: false, screenRecording: true } }) });
    const hello = await peer.hello();
    assert.equal(hello.locked, true);
    assert.deepEqual(hello.permissions, { accessibility: false, screenRecording: true });
  });
});
