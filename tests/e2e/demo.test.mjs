// The demo's steps still do what it shows: each acting step is read back from the desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

test('every demo step does what the demo prints', async () => {
  const out = mkdtempSync(join(tmpdir(), 'tarn-demo-'));
  process.env.TARN_DEMO_OUT = out;
  try {
    const { runDemo } = await import('./demo.mjs');
    const lines = [];
    const failures = await runDemo((l) => lines.push(l));
    assert.deepEqual(failures, [], lines.join('\n'));
    assert.ok(lines.some((l) => l.includes('Freigabe-Karte für den Menschen: „Senden“ in Mail klicken')));
    // What was sent is in Mail's sent box, read back from the desktop.
    assert.ok(lines.some((l) => l.includes('kein Entwurf offen') &&
      l.includes('Gesendet: anna@beispiel.de — Hallo Anna, bis morgen! 👋')), lines.join('\n'));
    // The pictures say what they show.
    assert.deepEqual(readdirSync(out).sort(), ['06-textedit-einkaufsliste.jpg',
      '07-safari-anmeldung-passwort-geschwaerzt.jpg', '17-mail-entwurf.jpg']);
    // The background step prints both apps: the user's, still in front, and the agent's field.
    assert.ok(lines.some((l) => l.includes('vorn: TextEdit') && l.includes('TextEdit: Milch, Brot, Eier, Käse') &&
      l.includes('Safari, Benutzername: „anna.beispiel“')), lines.join('\n'));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
