// The page's folders depend one way: the top (app/) on everything, nothing
// on the top but the entry point; the shell's road on nothing of the page,
// and its named calls only through the shell's own command map.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../../../web/src');

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.tsx?$/.test(e.name) ? [join(dir, e.name)] : []);
}

// Every import of one file of the page as [file, imported], both relative to web/src.
const imports = sources(SRC).flatMap((file) =>
  [...readFileSync(file, 'utf8').matchAll(/^\s*(?:import|export)\b[^'"]*?['"](\.[^'"]+)['"]/gm)].map((m) => [
    relative(SRC, file),
    relative(SRC, resolve(dirname(file), m[1])),
  ]));
const folder = (path) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '');

test('imports of the page run one way', () => {
  // The scan sees the imports it judges.
  assert.ok(imports.some(([file, to]) => file === 'main.tsx' && to === 'app/AppRoot'));
  assert.ok(imports.some(([file, to]) => file === 'plugins/PluginCenter.tsx' && to === 'frame/Dialog'));

  const wrong = imports.filter(([file, to]) => {
    const from = folder(file);
    if (folder(to) === 'app') return from !== 'app' && file !== 'main.tsx';
    if (from === 'shell') return folder(to) !== 'shell';
    return to === 'shell/bridge' && from !== 'shell';
  });
  assert.deepEqual(wrong, []);
});
