// docs/protocol.md's tool reference stays true: every example call on the page runs, in the
// page's order, against one helper on the built-in desktop, and answers exactly what the page
// shows. Only what differs from run to run is left out of the comparison: the time ("ms"), a
// card's nonce and the Base64 of pictures and icons, which the page writes as "…".
// With TARN_TOOL_DOC_WRITE=1 the page's answers are rewritten from the run instead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { root, startDesk } from './peer.mjs';

const pagePath = join(root, 'docs', 'protocol.md');

// The example pairs: a ```json block under `<!-- tool-call -->` and the one under the next
// `<!-- tool-answer -->`, with where the answer's body lies in the page.
function examples(page) {
  const block = /<!-- tool-(call|answer) -->\n```json\n([\s\S]*?)\n```\n/g;
  const out = [];
  let call;
  for (const m of page.matchAll(block)) {
    if (m[1] === 'call') {
      assert.equal(call, undefined, `a call without its answer before offset ${m.index}`);
      call = JSON.parse(m[2]);
      continue;
    }
    assert.ok(call, `an answer without its call at offset ${m.index}`);
    const start = m.index + m[0].indexOf('\n```json\n') + '\n```json\n'.length;
    out.push({ call, answer: JSON.parse(m[2]), start, end: start + m[2].length });
    call = undefined;
  }
  assert.equal(call, undefined, 'the last call has no answer');
  return out;
}

const BASE64_PICTURE = /data:image\/png;base64,[A-Za-z0-9+/=]+/g;

// The frame as the page shows it: no "t", "id" or "ms"; nonce and Base64 written as "…".
function shown(frame) {
  const { t, id, ms, ...rest } = frame;
  const copy = JSON.parse(JSON.stringify(rest));
  for (const item of copy.content ?? []) {
    if (item.type === 'image') item.data = '…';
    if (typeof item.text === 'string') item.text = item.text.replace(BASE64_PICTURE, 'data:image/png;base64,…');
  }
  if (copy.approval?.nonce) copy.approval.nonce = '…';
  return copy;
}

// One key a line, each value compact; the content's items one a line.
function format(answer) {
  const lines = Object.entries(answer).map(([key, value]) => {
    if (key === 'content' && value.length > 1)
      return `  "content": [\n${value.map((v) => `    ${JSON.stringify(v)}`).join(',\n')}\n  ]`;
    return `  ${JSON.stringify(key)}: ${JSON.stringify(value)}`;
  });
  return `{\n${lines.join(',\n')}\n}`;
}

test('every tool example on the page answers what the page shows', async () => {
  const page = readFileSync(pagePath, 'utf8');
  const pairs = examples(page);
  const tools = new Set(pairs.map((p) => p.call.tool));
  // One section per tool the hello announces, and installed_apps.
  for (const tool of ['screenshot', 'list_windows', 'read_ui', 'locate', 'click', 'type', 'key', 'scroll',
    'drag', 'ui_action', 'open_app', 'clipboard', 'automation', 'shell', 'installed_apps']) {
    assert.ok(tools.has(tool), `no example of ${tool}`);
    assert.match(page, new RegExp(`\\n### \`${tool}\`\\n`), `no section headed ${tool}`);
  }

  // The shell's example works in a folder of the home folder.
  const desk = await startDesk({
    prepare: (sandbox) => {
      mkdirSync(join(sandbox.home, 'Projekt'));
      writeFileSync(join(sandbox.home, 'Projekt', 'notizen.txt'), 'Milch\n');
    },
  });
  const got = [];
  try {
    for (const { call } of pairs) {
      const frame = await desk.peer.call(call.tool, call.args, { timeout: 30000 });
      got.push(shown(frame));
    }
  } finally {
    await desk.stop();
  }

  if (process.env.TARN_TOOL_DOC_WRITE === '1') {
    let text = page;
    for (let i = pairs.length - 1; i >= 0; i--)
      text = text.slice(0, pairs[i].start) + format(got[i]) + text.slice(pairs[i].end);
    writeFileSync(pagePath, text);
    return;
  }
  pairs.forEach(({ call, answer }, i) =>
    assert.deepEqual(got[i], shown({ ...answer }), `${call.tool} ${JSON.stringify(call.args)}`));
});
