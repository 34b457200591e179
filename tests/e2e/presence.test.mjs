// The agent's avatar as the node sees it: asked for once, never again once held or refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHelper } from './session.mjs';

const h = useHelper();
// One red pixel.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

test('"avatar": "missing" until the picture came or was refused', async () => {
  const ada = { _agent: 'Ada', _run: 'r-avatar' };
  const ask = await h.peer.call('list_windows', { ...ada, _agentMascot: 'eule' });
  assert.equal(ask.avatar, 'missing');
  const sent = await h.peer.call('list_windows', { ...ada, _agentMascot: 'eule', _agentAvatar: PNG });
  assert.equal('avatar' in sent, false);
  const held = await h.peer.call('list_windows', { ...ada, _agentMascot: 'eule' });
  assert.equal('avatar' in held, false);

  const refused = await h.peer.call('list_windows', { ...ada, _agentMascot: 'igel', _agentAvatar: 'data:image/gif;base64,R0lGODlh' });
  assert.equal('avatar' in refused, false);
  const again = await h.peer.call('list_windows', { ...ada, _agentMascot: 'igel' });
  assert.equal('avatar' in again, false, 'a refused picture is not asked for again');

  assert.doesNotMatch(h.helper.stderrText, /Maskottchen für Ada\|eule abgelehnt/);
  assert.match(h.helper.stderrText, /cursor: Maskottchen für Ada\|igel abgelehnt \(Format oder Größe\) — Cursor mit Initiale/);

  const other = await h.peer.call('list_windows', { _agentMascot: 'eule' });
  assert.equal(other.avatar, 'missing', 'the key holds the agent name ("Agent" by default)');
});
