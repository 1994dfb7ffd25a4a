// Set-up of the Plugin center tests: the built page served on loopback
// (hosted under "localhost" with the recording bridge, so local mode), a fake
// registry on HTTPS, and helpers that read the page and its stored store.
import { after, before } from 'node:test';
import { createRegistry } from '../../fixtures/plugin-registry/server.js';
import { createSpaceServer } from '../../fixtures/space-server/server.js';
import { builtPage, launch, recordingBridge } from '../spaces/harness.mjs';

export const LOCAL_KEY = 'torvane.v1.local';
export const REMOTE_KEY = 'torvane.v1.remote';
export const FULL = '本机存储空间不足，未保存更改';

export function usePlugins() {
  const env = {};
  before(async () => {
    const pageDir = builtPage();
    [env.pageServer, env.registry, env.browser] = await Promise.all([
      createSpaceServer({ pageDir }),
      createRegistry(),
      launch(),
    ]);
  });
  after(async () => {
    await env.browser?.close();
    await env.registry?.close();
    await env.pageServer?.close();
  });
  return env;
}

// Before the page's scripts: the stored store of the first load, and a
// storage that refuses the store's keys while window.__full is set (kept in
// sessionStorage, so a reload keeps it).
function prepare({ key, seed }) {
  if (seed !== undefined && !sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem(key, seed);
  }
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    if (this === localStorage && k === key && sessionStorage.getItem('full')) {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    return setItem.call(this, k, v);
  };
}

/** The page in local mode as the desktop program hosts it, on the Plugin center. */
export async function openLocal(env, { seed } = {}) {
  const context = await env.browser.newContext({
    viewport: { width: 1120, height: 800 },
    locale: 'zh-CN',
    ignoreHTTPSErrors: true,
  });
  context.setDefaultTimeout(15000);
  await context.addInitScript(recordingBridge, null);
  await context.addInitScript(prepare, { key: LOCAL_KEY, seed: seed === undefined ? undefined : JSON.stringify(seed) });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.goto(`http://localhost:${env.pageServer.port}/`);
  await openCenter(page);
  return page;
}

export async function openCenter(page) {
  await page.locator('aside').getByRole('button', { name: '插件中心', exact: true }).click();
  await page.locator('.market').waitFor();
}

export const storageFull = (page, full) =>
  page.evaluate((on) => (on ? sessionStorage.setItem('full', '1') : sessionStorage.removeItem('full')), full);

export const storedStore = (page, key = LOCAL_KEY) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

/** The stored record of the plugin with this id. */
export const storedPlugin = async (page, id, key) =>
  (await storedStore(page, key))?.plugins.find(
    (p) => JSON.parse(Buffer.from(p.current.source.payload, 'base64')).id === id,
  );

export const sidebarNames = (page) =>
  page.locator('aside nav button').evaluateAll((all) => all.map((b) => b.getAttribute('aria-label')));

export const cardNames = (page) => page.locator('.catalog article h2').allInnerTexts();
export const alertText = (page) => page.locator('.market [role="alert"]').innerText();

/** Imports a package file (an envelope, or raw text) through the file chooser. */
export async function importFile(page, content, name = 'plugin.json') {
  const buffer = Buffer.from(typeof content === 'string' ? content : JSON.stringify(content));
  // The page checks the file after the hand-over; every import ends by
  // replacing the alert, so the old one going away marks its end.
  const before = await page.$('.market [role="alert"]');
  await page.locator('.import-package input').setInputFiles({ name, mimeType: 'application/json', buffer });
  if (before) await before.waitForElementState('hidden');
}

/** Clicks the primary button of the open dialog. */
export const confirmDialog = (page) => page.locator('dialog .primary').click();
