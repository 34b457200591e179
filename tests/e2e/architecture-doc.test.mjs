// docs/architecture.md shows real code: each block under `<!-- excerpt: PATH -->` stands word
// for word in that file, and the register functions it shows are called at start-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root } from './peer.mjs';

test('the excerpts in docs/architecture.md are in their files as shown', () => {
  const page = readFileSync(join(root, 'docs', 'architecture.md'), 'utf8');
  const excerpts = [...page.matchAll(/<!-- excerpt: (\S+) -->\n```cpp\n([\s\S]*?)\n```\n/g)];
  assert.ok(excerpts.length >= 2, 'no excerpts found');
  const registry = readFileSync(join(root, 'src', 'helper', 'app', 'RegisterTools.cpp'), 'utf8');
  for (const [, path, code] of excerpts) {
    const source = readFileSync(join(root, path), 'utf8');
    assert.ok(source.includes(code), `${path} no longer holds:\n${code}`);
    for (const [, name] of code.matchAll(/^void (register\w+)\(Tools &tools\)/gm))
      assert.match(registry, new RegExp(`\\b${name}\\(tools\\);`), `${name} is not called at start-up`);
  }
});
