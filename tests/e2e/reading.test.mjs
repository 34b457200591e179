// The looking tools through the WebSocket on the built-in desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHelper, textOf } from './session.mjs';

const h = useHelper();

test('list_windows names the running apps with their windows, front app first', async () => {
  const r = await h.peer.call('list_windows', {});
  assert.equal(r.isError, undefined);
  const listed = JSON.parse(textOf(r));
  assert.equal(listed.apps[0].app, 'TextEdit');
  assert.equal(listed.apps[0].frontmost, true);
  assert.ok(listed.apps.some((a) => a.app === 'Safari' && a.windows.length === 1));
});

test('locate finds the password field, and its id lives on', async () => {
  const r = await h.peer.call('locate', { app: 'Safari', text: 'Passwort', _run: 'lesen' });
  assert.equal(r.isError, undefined, textOf(r));
  const found = JSON.parse(textOf(r));
  assert.equal(found.app, 'Safari');
  assert.equal(found.hits.length, 1);
  assert.match(found.hits[0].id, /^e\d+$/);
  const again = JSON.parse(textOf(await h.peer.call('locate', { app: 'Safari', text: 'Benutzername' })));
  assert.notEqual(again.hits[0].id, found.hits[0].id);
});

test('read_ui shows the tree, and refuses an app that is not running', async () => {
  const r = await h.peer.call('read_ui', { app: 'TextEdit' });
  assert.equal(r.isError, undefined);
  assert.match(textOf(r), /^Application "TextEdit"\n {2}Window "Einkaufsliste\.txt"/);
  const missing = await h.peer.call('read_ui', { app: 'Gibtsnicht' });
  assert.equal(missing.isError, true);
  assert.equal(textOf(missing), 'App „Gibtsnicht“ läuft nicht.');
});

test('screenshot answers with a JPEG and the geometry that maps it back', async () => {
  const r = await h.peer.call('screenshot', { app: 'Safari', max_width: 500 }, { timeout: 20000 });
  assert.equal(r.isError, undefined, textOf(r));
  const image = r.content.find((c) => c.type === 'image');
  assert.equal(image.mimeType, 'image/jpeg');
  const bytes = Buffer.from(image.data, 'base64');
  assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  const geometry = JSON.parse(textOf(r));
  assert.deepEqual(Object.keys(geometry), ['height', 'origin', 'scale', 'width']);
  assert.equal(geometry.width, 500);
  assert.deepEqual(geometry.origin, { x: 300, y: 120 });
  assert.equal(geometry.scale, 0.5);
});
