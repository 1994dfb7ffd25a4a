// Builds the page into the given folder. The configuration is inline so
// that parallel builds from one source tree never write beside the sources.
//
// The built-in plugin catalogue is signed with the P-256 key in KEY_FILE;
// with --make-key a key is made there first when the file does not exist
// (a key of this build folder).
import { build } from 'vite';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { ensureKey, signCatalogue } from './plugin-catalogue.mjs';

const args = process.argv.slice(2);
const makeKey = args.includes('--make-key');
const [outDir, settings, keyFile] = args.filter((a) => a !== '--make-key');
if (!outDir || !settings || !keyFile) {
  console.error('usage: build-page.mjs OUT_DIR BUILD_SETTINGS_TS KEY_FILE [--make-key]');
  process.exit(2);
}

if (makeKey) ensureKey(keyFile);
const catalogue = signCatalogue(keyFile);
const CATALOGUE_ID = 'virtual:plugin-catalogue';

await build({
  configFile: false,
  root: path.resolve(fileURLToPath(import.meta.url), '../..'),
  logLevel: 'warn',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  // The build settings are generated into the build folder, never the sources.
  resolve: { alias: { 'virtual:build-settings': path.resolve(settings) } },
  plugins: [
    {
      name: 'plugin-catalogue',
      resolveId: (id) => (id === CATALOGUE_ID ? `\0${CATALOGUE_ID}` : undefined),
      load: (id) => (id === `\0${CATALOGUE_ID}` ? `export const catalogue = ${JSON.stringify(catalogue)};` : undefined),
    },
  ],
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
