// The demo's steps still do what it shows: each acting step is read back from the desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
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
    // The background step prints both apps: the user's, still in front, and the agent's field.
    assert.ok(lines.some((l) => l.includes('vorn: TextEdit') && l.includes('TextEdit: Milch, Brot, Eier, Käse') &&
      l.includes('Safari, Benutzername: „anna.beispiel“')), lines.join('\n'));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
