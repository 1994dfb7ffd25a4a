// Builds page-functions.js into one classic script that defines
// window.TorvaneFunctions, for page.addScriptTag().
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));

export async function pageFunctions() {
  const [result] = await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(here, 'page-functions.js'), formats: ['iife'], name: 'TorvaneFunctions' },
    },
  });
  return result.output[0].code;
}
