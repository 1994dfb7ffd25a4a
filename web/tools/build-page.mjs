// Builds the page into the given folder. The configuration is inline so
// that parallel builds from one source tree never write beside the sources.
import { build } from 'vite';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: build-page.mjs OUT_DIR');
  process.exit(2);
}

await build({
  configFile: false,
  root: path.resolve(fileURLToPath(import.meta.url), '../..'),
  logLevel: 'warn',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: path.resolve(outDir),
    emptyOutDir: true,
    // Every file must be its own asset: the icon is both the page icon and
    // the brand image, and the shell serves only the table's keys.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
