// Builds the page into the given folder. The configuration is inline so
// that parallel builds from one source tree never write beside the sources.
import { build } from 'vite';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const [outDir, settings] = process.argv.slice(2);
if (!outDir || !settings) {
  console.error('usage: build-page.mjs OUT_DIR BUILD_SETTINGS_TS');
  process.exit(2);
}

await build({
  configFile: false,
  root: path.resolve(fileURLToPath(import.meta.url), '../..'),
  logLevel: 'warn',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  // The build settings are generated into the build folder, never the sources.
  resolve: { alias: { 'virtual:build-settings': path.resolve(settings) } },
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
