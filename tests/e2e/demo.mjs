// The demo: plays the node for the helper on the built-in scene and prints each call and answer.
// Add calls to CALLS as tools land; each is [tool, args] or [tool, args, {note}].
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Peer, makeSandbox, root, startHelper } from './peer.mjs';

const AGENT = { _agent: 'Agent', _run: 'demo-1' };

export const CALLS = [
  ['list_windows', { ...AGENT }],
  ['installed_apps', { ...AGENT }],
  ['read_ui', { ...AGENT, app: 'TextEdit' }],
  ['locate', { ...AGENT, app: 'Safari', text: 'Passwort' }],
  ['locate', { ...AGENT, app: 'TextEdit', text: 'Sichern' }],
  ['screenshot', { ...AGENT, app: 'TextEdit' }],
  ['screenshot', { ...AGENT, app: 'Safari' }, { note: 'das Passwortfeld ist geschwärzt' }],
  ['shell', { ...AGENT, command: 'echo "Hallo aus der Sandbox"; ls -a ~ | head -5', cwd: '$WORK', _allowedDirs: ['$WORK'] }],
  ['shell', { ...AGENT, command: 'cat ~/.ssh/id_ed25519', cwd: '$WORK', _allowedDirs: ['$WORK'] }, { note: 'ein geheimer Ort bleibt zu' }],
  ['zaubern', { ...AGENT }, { note: 'ein Werkzeug, das es nicht gibt' }],
];

const outDir = process.env.TARN_DEMO_OUT || join(root, 'build', 'demo');
const width = Math.min(process.stdout.columns || 100, 120);

function line(ch = '─') { return ch.repeat(width); }

function show(content) {
  const out = [];
  for (const item of content ?? []) {
    if (item.type === 'text') {
      const text = item.text.length > 1500 ? item.text.slice(0, 1500) + ' …' : item.text;
      out.push(text.split('\n').map((l) => '  │ ' + l).join('\n'));
    } else if (item.type === 'image') {
      out.push(`  │ [Bild ${item.mimeType}, ${Math.round((item.data.length * 3) / 4 / 1024)} KiB]`);
    }
  }
  return out.join('\n');
}

function saveImages(tool, index, content) {
  const saved = [];
  for (const item of content ?? []) {
    if (item.type !== 'image') continue;
    mkdirSync(outDir, { recursive: true });
    const file = join(outDir, `${String(index).padStart(2, '0')}-${tool}.jpg`);
    writeFileSync(file, Buffer.from(item.data, 'base64'));
    saved.push(file);
  }
  return saved;
}

async function main() {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  // The agent's folder and a secret place in the demo's own home folder.
  const work = join(sandbox.home, 'Projekt');
  mkdirSync(work, { recursive: true });
  mkdirSync(join(sandbox.home, '.ssh'), { recursive: true });
  writeFileSync(join(sandbox.home, '.ssh', 'id_ed25519'), 'GEHEIMER-SCHLUESSEL\n');
  const fill = (v) => (typeof v === 'string' ? v.replaceAll('$WORK', work)
    : Array.isArray(v) ? v.map(fill) : v);
  const helper = startHelper(sandbox);
  let failed = false;
  try {
    const hello = await peer.hello({ timeout: 10000 });
    console.log(line('═'));
    console.log(`Helfer verbunden: Version ${hello.version}, Plattform ${hello.platform}`);
    console.log(`Werkzeuge: ${hello.tools.join(', ')}`);
    console.log(`Merkmale: ${hello.features.join(', ')}`);
    console.log(`Zustand: Rechte ${JSON.stringify(hello.permissions)}, gesperrt ${hello.locked}, pausiert ${hello.paused}`);
    console.log(line('═'));
    let i = 0;
    for (const [tool, template, extra] of CALLS) {
      i++;
      const args = Object.fromEntries(Object.entries(template).map(([k, v]) => [k, fill(v)]));
      const shown = Object.fromEntries(Object.entries(args).filter(([k]) => !k.startsWith('_')));
      console.log(`\n▶ ${tool} ${JSON.stringify(shown)}${extra?.note ? `   (${extra.note})` : ''}`);
      const r = await peer.call(tool, args, { timeout: 30000 });
      const flags = [r.isError ? 'Fehler' : 'ok', `${r.ms} ms`];
      if (r.approval) flags.push(`Freigabe: ${r.approval.title}`);
      if (r.request) flags.push(`Anfrage: ${r.request.kind} ${r.request.value}`);
      if (r.foreground) flags.push(`vorn: ${r.foreground}`);
      console.log(`  ${flags.join(' · ')}`);
      console.log(show(r.content));
      for (const f of saveImages(tool, i, r.content)) console.log(`  → gespeichert: ${f}`);
    }
    console.log('\n' + line('═'));
  } catch (e) {
    failed = true;
    console.error(`demo: ${e.message}`);
    if (helper.stderrText) console.error(helper.stderrText.split('\n').slice(-20).join('\n'));
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
  process.exit(failed ? 1 : 0);
}

main();
