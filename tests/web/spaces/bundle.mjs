// Builds page-functions.js (or another entry) into one classic script that defines
// window.TorvaneFunctions, for page.addScriptTag().
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { build } from 'vite';
import { launch } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export async function pageFunctions(entry = path.join(here, 'page-functions.js')) {
  const [result] = await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    build: {
      write: false,
      minify: false,
      lib: { entry, formats: ['iife'], name: 'TorvaneFunctions' },
    },
  });
  return result.output[0].code;
}

/** A Chromium page holding the page's pure functions, for one test file. */
export function usePageFunctions() {
  const held = { page: null };
  let browser;
  before(async () => {
    const code = await pageFunctions();
    browser = await launch();
    held.page = await browser.newPage();
    await held.page.addScriptTag({ content: code });
  });
  after(() => browser?.close());
  return held;
}
