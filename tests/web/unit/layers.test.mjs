// The page's folders depend one way: the top (app/) on everything, nothing
// on the top but the entry point; the shared base (frame/) on nothing of the
// page above it; the shell's road on nothing of the page, and its named
// calls only through the shell's own command map. Areas may build on one
// another, but never in a circle: where two areas meet both ways, the top
// puts them together.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../../../web/src');
const ENTRY = 'main.tsx';

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.tsx?$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

// An import names a module without its extension, or a folder by its index.
function target(path) {
  const found = ['.ts', '.tsx', '/index.ts', '/index.tsx', '']
    .map((end) => path + end)
    .find((p) => existsSync(p) && statSync(p).isFile());
  return relative(SRC, found ?? path);
}

// Every import of one file of the page as [file, imported], both relative to
// web/src, the imported one as the file it resolves to; dynamic imports too.
const IMPORT =
  /^\s*(?:import|export)\b[^'";]*?\bfrom\s*['"](\.[^'"]+)['"]|^\s*import\s*['"](\.[^'"]+)['"]|\bimport\(\s*['"](\.[^'"]+)['"]\s*\)/gm;
const imports = sources(SRC).flatMap((file) =>
  [...readFileSync(file, 'utf8').matchAll(IMPORT)].map((m) => [
    relative(SRC, file),
    target(resolve(dirname(file), m[1] ?? m[2] ?? m[3])),
  ]),
);

// The loose files beside the entry point count as one folder, '', below the
// top; the entry point stands above it.
const folder = (path) => (path === ENTRY ? ENTRY : path.includes('/') ? path.slice(0, path.indexOf('/')) : '');

test('the scan sees the imports it judges', () => {
  for (const edge of [
    ['main.tsx', 'app/AppRoot.tsx'],
    ['plugins/PluginCenter.tsx', 'frame/Dialog.tsx'],
    ['settings/LocalDeviceControl.tsx', 'spaces/index.ts'],
    ['invite/qr.ts', 'invite/qr-image.ts'],
  ]) {
    assert.ok(
      imports.some(([file, to]) => file === edge[0] && to === edge[1]),
      edge.join(' -> '),
    );
  }
  assert.ok(imports.some(([file, to]) => file === 'main.tsx' && to === 'styles.css'));
  // Every import names a file of the page.
  assert.deepEqual(
    imports.filter(([, to]) => !existsSync(join(SRC, to))),
    [],
  );
});

test('imports of the page run one way', () => {
  const wrong = imports.filter(([file, to]) => {
    const from = folder(file);
    if (folder(to) === 'app') return from !== 'app' && from !== ENTRY;
    if (from === 'frame') return folder(to) !== 'frame';
    if (from === 'shell') return folder(to) !== 'shell';
    return to === 'shell/bridge.ts' && from !== 'shell';
  });
  assert.deepEqual(wrong, []);
});

test('no circle between the folders of the page', () => {
  const edges = new Map();
  for (const [file, to] of imports) {
    const [a, b] = [folder(file), folder(to)];
    if (a === b) continue;
    if (!edges.has(a)) edges.set(a, new Map());
    // One import that makes the step, to show where a circle goes.
    if (!edges.get(a).has(b)) edges.get(a).set(b, `${file} -> ${to}`);
  }
  // Depth first: a folder met again while it is still on the path closes a circle.
  const circles = [];
  const done = new Set();
  const path = [];
  const visit = (node) => {
    if (done.has(node)) return;
    const at = path.indexOf(node);
    if (at >= 0) {
      const loop = [...path.slice(at), node];
      circles.push(loop.slice(1).map((b, i) => edges.get(loop[i]).get(b)));
      return;
    }
    path.push(node);
    for (const next of edges.get(node)?.keys() ?? []) visit(next);
    path.pop();
    done.add(node);
  };
  for (const node of edges.keys()) visit(node);
  assert.deepEqual(circles, []);
});
