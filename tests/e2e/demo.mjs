// The demo: plays the node for the helper on the built-in scene and prints each call and answer.
// After each acting step it reads the desktop back, so the output shows what a person beside the
// screen would have seen. Each step is [tool, args] or [tool, args, {note, user, confirm, desk}]:
// `user` is what the person at the screen does just before the call ([words, events] for the
// desktop's control socket), `confirm` plays the user who agrees to the card and repeats the
// call with its nonce, `desk` says in words what the desktop shows now and `expect` checks it,
// `answer` checks the result itself; a step that did not do what it shows fails the demo.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Peer, makeSandbox, root, simControl, simElement as element, startHelper } from './peer.mjs';

const AGENT = { _agent: 'Agent', _run: 'demo-1' };
const MAIL = { ...AGENT, _allowedApps: ['Mail'] };
const BEHIND = { ...AGENT, _allowedApps: ['Safari'], _mode: 'background' };

const app = (s, pid) => s.apps.find((a) => a.pid === pid);
const front = (s) => app(s, s.front)?.name;
const pointer = (s) => `Zeiger bei (${s.pointer.join(', ')})`;
const draft = (s) => (element(s, 'mail.compose') && element(s, 'mail.compose').open !== false
  ? 'Entwurf offen' : 'kein Entwurf offen');
const field = (s, id, name) => `${name}: „${element(s, id)?.value ?? ''}“`;
const sent = (s) => `Gesendet: ${element(s, 'mail.sent')?.value || 'nichts'}`;
const list = (s, id, name) => `${name}: ${(element(s, id)?.value ?? '').split('\n').filter(Boolean).join(', ')}`;
// The user's keys one by one, 5 ms apart: they go on arriving while the agent's call runs.
const keys = (text) => [...text].flatMap((ch) => [{ kind: 'type', text: ch }, { kind: 'wait', ms: 5 }]);
// The user's side while the agent works behind: TextEdit in front, the pointer where they left it.
const usersOwn = (s) => front(s) === 'TextEdit' && s.pointer.join() === '150,600';

export const CALLS = [
  ['list_windows', { ...AGENT }],
  ['installed_apps', { ...AGENT }],
  ['read_ui', { ...AGENT, app: 'TextEdit' }],
  ['locate', { ...AGENT, app: 'Safari', text: 'Passwort' }],
  ['locate', { ...AGENT, app: 'TextEdit', text: 'Sichern' }, {
    note: 'der Menüpunkt, den read_ui eben zeigte',
    answer: (r) => JSON.parse(r.content[0].text).hits.some((h) => h.title === 'Sichern' && h.menu === 'Ablage'),
  }],
  ['screenshot', { ...AGENT, app: 'TextEdit' }, { picture: 'textedit-einkaufsliste' }],
  ['screenshot', { ...AGENT, app: 'Safari' }, {
    note: 'das Passwortfeld ist geschwärzt', picture: 'safari-anmeldung-passwort-geschwaerzt',
  }],
  ['shell', { ...AGENT, command: 'echo "Hallo aus der Sandbox"; ls -a ~ | head -5', cwd: '$WORK', _allowedDirs: ['$WORK'] }],
  ['shell', { ...AGENT, command: 'cat ~/.ssh/id_ed25519', cwd: '$WORK', _allowedDirs: ['$WORK'] }, { note: 'ein geheimer Ort bleibt zu' }],
  ['zaubern', { ...AGENT }, { note: 'ein Werkzeug, das es nicht gibt' }],
  // A mail written and sent, as the user would watch it happen.
  ['open_app', { ...MAIL, app: 'Mail' }, {
    note: 'Mail nach vorn holen',
    desk: (s) => [`vorn: ${front(s)}`, pointer(s)],
    expect: (s) => front(s) === 'Mail',
  }],
  ['click', { ...MAIL, x: 335, y: 166 }, {
    note: 'auf „Neue E-Mail“',
    desk: (s) => [pointer(s), draft(s)],
    expect: (s) => draft(s) === 'Entwurf offen' && s.pointer.join() === '335,166',
  }],
  ['click', { ...MAIL, x: 650, y: 212 }, {
    note: 'in das Feld „An“',
    desk: (s) => [pointer(s), element(s, 'mail.to')?.focused ? 'Schreibmarke in „An“' : 'Schreibmarke woanders'],
    expect: (s) => element(s, 'mail.to')?.focused === true,
  }],
  ['type', { ...MAIL, app: 'Mail', text: 'anna@beispiel.de' }, {
    desk: (s) => [field(s, 'mail.to', 'An')],
    expect: (s) => element(s, 'mail.to')?.value === 'anna@beispiel.de',
  }],
  ['click', { ...MAIL, x: 650, y: 380 }, {
    note: 'in den Text der Nachricht',
    answer: (r) => r.content[0].text.includes('„Nachricht“'),
    desk: (s) => [element(s, 'mail.body')?.focused ? 'Schreibmarke im Text' : 'Schreibmarke woanders'],
    expect: (s) => element(s, 'mail.body')?.focused === true,
  }],
  ['type', { ...MAIL, app: 'Mail', text: 'Hallo Anna, bis morgen! 👋' }, {
    note: 'das Emoji kommt ganz an',
    desk: (s) => [field(s, 'mail.body', 'Text')],
    expect: (s) => element(s, 'mail.body')?.value === 'Hallo Anna, bis morgen! 👋',
  }],
  ['screenshot', { ...AGENT, app: 'Mail' }, { note: 'der fertige Entwurf', picture: 'mail-entwurf' }],
  ['click', { ...MAIL, x: 885, y: 553 }, {
    note: 'auf „Senden“ — Senden braucht die Zustimmung des Menschen',
    confirm: true,
    desk: (s) => [draft(s), sent(s)],
    expect: (s) => draft(s) === 'kein Entwurf offen' &&
      element(s, 'mail.sent')?.value === 'anna@beispiel.de — Hallo Anna, bis morgen! 👋',
  }],
  // One step in the background: the user writes on in TextEdit while the agent fills the user
  // name on Safari's sign-in page behind it ($HIT is the first hit of the locate before).
  ['locate', { ...BEHIND, app: 'Safari', text: 'Benutzername' }, {
    note: 'im Hintergrund: das Feld liegt hinter den Fenstern des Menschen',
    user: ['klickt in TextEdit und schreibt „Eier“', [{ kind: 'click', at: [150, 600] }, ...keys('Eier\n')]],
    answer: (r) => JSON.parse(r.content[0].text).hits.length === 1,
  }],
  ['click', { ...BEHIND, id: '$HIT' }, {
    note: 'im Hintergrund in „Benutzername“',
    desk: (s) => [`vorn: ${front(s)}`, pointer(s), list(s, 'textedit.text', 'TextEdit')],
    expect: (s) => usersOwn(s) && element(s, 'textedit.text')?.value === 'Milch\nBrot\nEier\n' &&
      element(s, 'safari.user')?.focused === true,
  }],
  ['type', { ...BEHIND, app: 'Safari', text: 'anna.beispiel' }, {
    note: 'im Hintergrund',
    user: ['schreibt weiter „Käse“', keys('Käse\n')],
    desk: (s) => [`vorn: ${front(s)}`, pointer(s), list(s, 'textedit.text', 'TextEdit'),
      field(s, 'safari.user', 'Safari, Benutzername')],
    expect: (s) => usersOwn(s) && element(s, 'textedit.text')?.value === 'Milch\nBrot\nEier\nKäse\n' &&
      element(s, 'safari.user')?.value === 'anna.beispiel',
  }],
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

// A picture is named after what it shows (the step's `picture`), numbered by its step.
function saveImages(name, index, content) {
  const saved = [];
  for (const item of content ?? []) {
    if (item.type !== 'image') continue;
    mkdirSync(outDir, { recursive: true });
    const file = join(outDir, `${String(index).padStart(2, '0')}-${name}.jpg`);
    writeFileSync(file, Buffer.from(item.data, 'base64'));
    saved.push(file);
  }
  return saved;
}

function flagsOf(r) {
  const flags = [r.isError ? 'Fehler' : 'ok', `${r.ms} ms`];
  if (r.approval) flags.push(`Freigabe: ${r.approval.title}`);
  if (r.request) flags.push(`Anfrage: ${r.request.kind} ${r.request.value}`);
  if (r.foreground) flags.push(`vorn: ${r.foreground}`);
  return `  ${flags.join(' · ')}`;
}

// Runs every step against a fresh helper; `log` receives the printed lines. Resolves with the
// list of steps that did not do what they show (empty when all did).
export async function runDemo(log = console.log) {
  const peer = await new Peer().start();
  const sandbox = makeSandbox();
  peer.writeConnectionFile(sandbox.nodeDir);
  // The agent's folder and a secret place in the demo's own home folder.
  const work = join(sandbox.home, 'Projekt');
  mkdirSync(work, { recursive: true });
  mkdirSync(join(sandbox.home, '.ssh'), { recursive: true });
  writeFileSync(join(sandbox.home, '.ssh', 'id_ed25519'), 'GEHEIMER-SCHLUESSEL\n');
  let hit = '';
  let userTyped = false;
  const fill = (v) => (typeof v === 'string' ? v.replaceAll('$WORK', work).replaceAll('$HIT', hit)
    : Array.isArray(v) ? v.map(fill) : v);
  const control = join(sandbox.dir, 'sim.sock');
  const desktop = () => simControl(control, { op: 'state' });
  const helper = startHelper(sandbox, { control });
  const failures = [];
  try {
    const hello = await peer.hello({ timeout: 10000 });
    log(line('═'));
    log(`Helfer verbunden: Version ${hello.version}, Plattform ${hello.platform}`);
    log(`Werkzeuge: ${hello.tools.join(', ')}`);
    log(`Merkmale: ${hello.features.join(', ')}`);
    log(`Zustand: Rechte ${JSON.stringify(hello.permissions)}, gesperrt ${hello.locked}, pausiert ${hello.paused}`);
    log(line('═'));
    let i = 0;
    for (const [tool, template, extra = {}] of CALLS) {
      i++;
      const args = Object.fromEntries(Object.entries(template).map(([k, v]) => [k, fill(v)]));
      const shown = Object.fromEntries(Object.entries(args).filter(([k]) => !k.startsWith('_')));
      if (extra.user) {
        const [words, events] = extra.user;
        const answer = await simControl(control, { op: 'user', events });
        userTyped = true;
        log(`\n◆ Der Mensch ${words}.`);
        if (!answer.ok) failures.push(`${i} Mensch: ${JSON.stringify(answer)}`);
      }
      log(`\n▶ ${tool} ${JSON.stringify(shown)}${extra.note ? `   (${extra.note})` : ''}`);
      let r = await peer.call(tool, args, { timeout: 30000 });
      log(flagsOf(r));
      log(show(r.content));
      if (extra.confirm) {
        if (!r.approval) {
          failures.push(`${i} ${tool}: keine Freigabe-Karte`);
        } else {
          const s = await desktop();
          log(`  ◆ Freigabe-Karte für den Menschen: ${r.approval.title}`);
          log(`  ◇ Noch nichts geschehen: ${extra.desk(s).join(' · ')}`);
          log('  ◆ Der Mensch klickt „Erlauben“; der Aufruf kommt mit der Zustimmung noch einmal.');
          r = await peer.call(tool, { ...args, _confirmed: r.approval.nonce }, { timeout: 30000 });
          log(flagsOf(r));
          log(show(r.content));
        }
      }
      for (const f of saveImages(extra.picture ?? tool, i, r.content)) log(`  → gespeichert: ${f}`);
      if (tool === 'locate' && !r.isError) hit = JSON.parse(r.content[0].text).hits[0]?.id ?? '';
      if (extra.answer && !extra.answer(r)) failures.push(`${i} ${tool}: ${JSON.stringify(shown)}`);
      if (extra.desk) {
        let s = await desktop();
        // The user's keys may still be arriving: look again for up to 3 s before calling it wrong.
        for (let n = 0; userTyped && extra.expect && !extra.expect(s) && n < 300; n++) {
          await new Promise((r) => setTimeout(r, 10));
          s = await desktop();
        }
        log(`  ◇ Auf dem Bildschirm: ${extra.desk(s).join(' · ')}`);
        if (r.isError || (extra.expect && !extra.expect(s)))
          failures.push(`${i} ${tool}: ${JSON.stringify(shown)}`);
      }
    }
    log('\n' + line('═'));
  } catch (e) {
    failures.push(`demo: ${e.message}`);
    if (helper.stderrText) failures.push(helper.stderrText.split('\n').slice(-20).join('\n'));
  } finally {
    await helper.kill9();
    await peer.stop();
    sandbox.cleanup();
  }
  return failures;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const failures = await runDemo();
  for (const f of failures) console.error(`demo: ${f}`);
  process.exit(failures.length ? 1 : 0);
}
