// Shared set-up of the page tests: the fake space server serving the built
// page on loopback, and Debian's Chromium kept off the network.
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { createSpaceServer } from '../../fixtures/space-server/server.js';
import { builtPage, launch } from '../spaces/harness.mjs';

export const ACCOUNT = { username: 'ada', password: 'pa55 word' };

/**
 * Starts a space server and a browser for the test file; both end after it.
 * `setUp` scripts the space before the browser starts; the space also serves
 * the settings harness's pages (`pageServer`).
 */
export function useSpace(setUp = async () => {}) {
  const env = {};
  before(async () => {
    const pageDir = builtPage();
    env.space = await createSpaceServer({ pageDir });
    env.pageServer = env.space;
    await env.space.run('session.account', ACCOUNT);
    await setUp(env.space);
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.space?.close();
  });
  return env;
}

/** A fresh page (own storage and cookies) at the given size and colour preference. */
export async function openPage(
  env,
  urlPath = '/',
  { width = 1120, height = 760, colorScheme = 'light', init, origin = env.space.origin } = {},
) {
  // A space on https uses the fixture's own test authority, which this
  // throw-away browser profile does not know.
  const context = await env.browser.newContext({
    viewport: { width, height },
    colorScheme,
    locale: 'zh-CN',
    ignoreHTTPSErrors: origin.startsWith('https:'),
  });
  if (init) await context.addInitScript(init.script, init.arg);
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.errors = errors;
  await page.goto(origin + urlPath);
  return page;
}

export async function signIn(page) {
  await page.getByPlaceholder('用户名').fill(ACCOUNT.username);
  await page.getByPlaceholder('密码').fill(ACCOUNT.password);
  await page.getByRole('button', { name: '登录' }).click();
  await page.locator('main').waitFor();
}

export async function screenshot(page, name, { fullPage = false } = {}) {
  const dir = process.env.TORVANE_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage });
}

/** Names of the sidebar's entries and group headings, in document order. */
export function sidebar(page) {
  return page
    .locator('aside nav')
    .evaluate((nav) =>
      [...nav.querySelectorAll('small, button')].map((el) =>
        el.tagName === 'SMALL' ? `[${el.textContent}]` : el.getAttribute('aria-label'),
      ),
    );
}
