// Chromium tests of the spaces manager and the invitations: the built page
// served on loopback under "localhost" with a recording bridge in place of
// the desktop shell, and a second HTTPS origin that plays the space server.
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { createSpaceServer } from '../../fixtures/space-server/server.js';

export const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const SPACES_KEY = 'torvane.spaces.v1';
export const UNREACHABLE = '暂时无法连接，已保留本地空间。请检查网络、服务地址和服务端版本。';

/** The folder of the built page, which the test build names. */
export function builtPage() {
  const pageDir = process.env.TORVANE_WEB_DIST;
  if (!pageDir || !fs.existsSync(path.join(pageDir, 'index.html'))) {
    throw new Error('TORVANE_WEB_DIST must name the built page');
  }
  return pageDir;
}

export function launch(extraArgs = []) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...FLAGS, ...extraArgs], headless: true });
}

/** The page's server, the fake space (HTTPS, another origin) and a browser for one test file. */
export function useSpaces({ browserArgs = [] } = {}) {
  const env = {};
  before(async () => {
    const pageDir = builtPage();
    env.pageServer = await createSpaceServer({ pageDir });
    env.space = await createSpaceServer({ tls: true });
    env.browser = await launch(browserArgs);
  });
  after(async () => {
    await env.browser?.close();
    await env.space?.close();
    await env.pageServer?.close();
  });
  return env;
}

// Stands in for the desktop shell's bridge. Every call is recorded in
// window.__calls; window.__answers[command] = {error} makes a command fail
// with that value, {value} answers with it (else null), {hold: true} keeps
// it waiting until window.__release().
export function recordingBridge(startLinks) {
  const calls = [];
  const answers = {};
  const listeners = new Map();
  let next = 1;
  Object.assign(window, { __calls: calls, __answers: answers });
  window.__emit = (event, payload) => {
    for (const l of listeners.values()) if (l.event === event) l.handler({ event, payload });
  };
  window.__TORVANE_BRIDGE__ = {
    invoke(command, args) {
      calls.push({ command, args });
      if (command === 'plugin:deep-link|get_current') return Promise.resolve(startLinks);
      // The window chrome stays inactive, as in a browser.
      if (command.startsWith('plugin:window|')) return Promise.reject(new Error('not in a window'));
      const answer = answers[command] ?? {};
      return new Promise((resolve, reject) => {
        const finish = () => ('error' in answer ? reject(answer.error) : resolve(answer.value ?? null));
        if (answer.hold) window.__release = finish;
        else finish();
      });
    },
    listen(event, handler) {
      const id = next++;
      listeners.set(id, { event, handler });
      return Promise.resolve(() => {
        listeners.delete(id);
        return Promise.resolve();
      });
    },
  };
}

function seedStorage({ key, value }) {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  localStorage.setItem(key, value);
}

/**
 * Opens the page. hosted: served under "localhost" with the recording
 * bridge (start links from `startLinks`); otherwise the plain page in local
 * mode. `stored` seeds the spaces key before the first load only; `init`
 * ([script, arg]) runs in the page after that, before the page's own scripts.
 */
export async function openPage(
  env,
  { hosted = true, startLinks = null, stored, userAgent, clock = false, browser, init } = {},
) {
  const context = await (browser ?? env.browser).newContext({
    viewport: { width: 1120, height: 800 },
    locale: 'zh-CN',
    ignoreHTTPSErrors: true,
    ...(userAgent ? { userAgent } : {}),
  });
  if (hosted) await context.addInitScript(recordingBridge, startLinks);
  if (stored !== undefined) {
    await context.addInitScript(seedStorage, {
      key: SPACES_KEY,
      value: typeof stored === 'string' ? stored : JSON.stringify(stored),
    });
  }
  if (init) await context.addInitScript(...init);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  page.scripts = [];
  page.on('request', (r) => r.resourceType() === 'script' && page.scripts.push(new URL(r.url()).pathname));
  if (clock) await page.clock.install();
  const base = hosted ? `http://localhost:${env.pageServer.port}/` : `${env.pageServer.origin}/?local=1`;
  await page.goto(base);
  await page.locator('article.spaces').waitFor();
  return page;
}

/**
 * Resolves once the page has run the effects of what it shows now: they run
 * on the frame after their render, so a frame callback and then a task queued
 * behind them come later, as does any render those effects caused.
 */
export const effectsRun = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));

export const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((x) => !c || x.command === c).map((x) => x.args), command);
export const stored = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), SPACES_KEY);
export const alertText = (page) => page.locator('.spaces [role="alert"]').textContent();

/** Where the keyboard focus is, told the way a screen reader would: role, text, and "(busy)" while aria-disabled. */
export const focused = (page) =>
  page.evaluate(() => {
    const at = document.activeElement;
    if (!at || at === document.body) return 'body';
    const busy = at.getAttribute('aria-disabled') === 'true' ? ' (busy)' : '';
    const role = at.getAttribute('role') ?? (at.tagName === 'INPUT' ? 'textbox' : at.tagName.toLowerCase());
    const name = at.getAttribute('aria-label') ?? at.textContent.trim();
    return `${role}: ${name}${busy}`;
  });

/** Presses a control from the keyboard. */
export async function pressKey(control, key = 'Enter') {
  await control.focus();
  await control.press(key);
}
