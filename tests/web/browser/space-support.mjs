// Set-up for the space data view tests: a fresh space server per test and a
// page under Playwright's fake clock whose requests are recorded in fake time.
import assert from 'node:assert/strict';
import { afterEach, beforeEach } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { createSpaceServer } from '../../fixtures/space-server/server.js';
import { ACCOUNT } from './support.mjs';

export const START = new Date('2026-03-02T08:00:00Z');

const contexts = new Set();

/** Closes every page that openSpace opened. */
export async function closePages() {
  for (const c of contexts) await c.close().catch(() => {});
  contexts.clear();
}

/** A space server with the test account and no keep-alive messages. */
export async function newSpace() {
  const space = await createSpaceServer({ pageDir: process.env.TORVANE_WEB_DIST });
  await space.run('session.account', ACCOUNT);
  await space.run('api.events.keepalive', { ms: 0 });
  return space;
}

/**
 * A fresh space server for each test of the file, handed to `use` before
 * the test runs (after `prepare`, if given); the test's pages and the server
 * go when it ends.
 */
export function spacePerTest(use, prepare = async () => {}) {
  let space;
  beforeEach(async () => {
    space = await newSpace();
    await prepare(space);
    use(space);
  });
  afterEach(async () => {
    await closePages();
    await space.close();
  });
}

// Runs in the page before its own scripts: every fetch, its answer and
// every WebSocket, stamped with the (fake) clock; apart from them, what each
// socket delivered to the page.
function instrument() {
  const log = [];
  window.__requests = log;
  window.__socketEvents = [];
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : input.url;
    const entry = { t: Date.now(), kind: 'fetch', method: init?.method ?? 'GET', url };
    log.push(entry);
    return realFetch.call(this, input, init).then(
      (r) => {
        const answer = { t: Date.now(), kind: 'answer', url, status: r.status, reading: 0 };
        log.push(answer);
        // The page acts on a body (and arms its next timer) only once it has
        // been read, which takes real time after the answer arrived.
        for (const name of ['json', 'text', 'arrayBuffer']) {
          const read = r[name];
          r[name] = function () {
            answer.reading += 1;
            return read.call(this).finally(() => {
              answer.reading -= 1;
            });
          };
        }
        return r;
      },
      (e) => {
        log.push({ t: Date.now(), kind: 'answer', url, status: 0, reading: 0 });
        throw e;
      },
    );
  };
  const Real = window.WebSocket;
  window.WebSocket = class extends Real {
    constructor(url, protocols) {
      super(url, protocols);
      log.push({ t: Date.now(), kind: 'ws', url: String(url) });
      // Registered before the page's own handlers, so a logged event has
      // also been handled by the page.
      this.addEventListener('message', (e) => window.__socketEvents.push({ kind: 'message', data: String(e.data) }));
      this.addEventListener('close', () => window.__socketEvents.push({ kind: 'close' }));
    }
  };
}

/**
 * A page of the space in a fresh context. `pair` sets the pairing global
 * (in frames only with `pairFramesOnly`); `signedIn` logs in through the
 * API first so the page starts with a session; `off` switches pages off.
 */
export async function openSpace(
  browser,
  space,
  {
    path = '/',
    pair,
    pairFramesOnly = false,
    signedIn = false,
    off = [],
    width = 1120,
    height = 760,
    clock = true,
  } = {},
) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'zh-CN', colorScheme: 'light' });
  contexts.add(context);
  context.setDefaultTimeout(15000);
  await context.addInitScript(instrument);
  if (off.length) {
    await context.addInitScript((pages) => {
      localStorage.setItem('torvane.v1.remote', JSON.stringify({ off: pages, plugins: [] }));
    }, off);
  }
  if (pair !== undefined) {
    await context.addInitScript(
      ([value, framesOnly]) => {
        if (!framesOnly || window.top !== window) window.__TORVANE_PAIR__ = value;
      },
      [pair, pairFramesOnly],
    );
  }
  if (signedIn) {
    const answer = await context.request.post(`${space.origin}/api/login`, { data: ACCOUNT });
    assert.equal(answer.status(), 200);
  }
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  if (clock) {
    // Page time moves only when a test lets it. The installed clock runs
    // in real time until paused, and pausing cannot go back: under load the
    // two calls can be seconds apart, so the pause lies well ahead.
    await page.clock.install({ time: new Date(START.getTime() - 10 * 60_000) });
    await page.clock.pauseAt(START);
  }
  await page.goto(space.origin + path);
  return page;
}

/** The requests the page made so far, as "GET /api/state" or "ws /api/events". */
export async function requests(page, { answers = false } = {}) {
  const log = await page.evaluate(() => window.__requests);
  return log
    .filter((e) => answers || e.kind !== 'answer')
    .map((e) => ({
      ...e,
      name: e.kind === 'ws' ? `ws ${new URL(e.url).pathname}` : `${e.kind === 'answer' ? 'answer' : e.method} ${e.url}`,
    }));
}

/** Names of the requests made from index `since` on. */
export async function requestNames(page, since = 0) {
  return (await requests(page)).slice(since).map((e) => e.name);
}

/**
 * Lets page time pass in small steps, giving the network real time between
 * them, until `check` holds. Page time stops after `limitMs`; the check then
 * gets a few more seconds of real time before the wait fails.
 */
export async function until(page, check, { stepMs = 16, limitMs = 2000, what = 'condition' } = {}) {
  const deadline = Date.now() + 15000;
  for (let passed = 0; ;) {
    if (await check()) break;
    // Answers on their way get real time before page time moves on.
    await sleep(10);
    if (await check()) break;
    if (passed < limitMs) {
      await page.clock.runFor(stepMs);
      passed += stepMs;
    } else if (Date.now() > deadline) {
      throw new Error(`${what} did not happen within ${limitMs} ms of page time`);
    }
  }
  // Whatever the page does with what arrived happens before page time moves on.
  await sleep(30);
}

/** Waits until the page has made `count` requests named `name`. */
export async function untilCount(page, name, count, options = {}) {
  await until(page, async () => (await requestNames(page)).filter((n) => n === name).length >= count, {
    what: `${count}× ${name}`,
    ...options,
  });
}

/** Waits until `count` answers for `url` (path and query) have arrived and their bodies were read. */
export async function untilAnswers(page, url, count, options = {}) {
  await until(
    page,
    async () =>
      (await requests(page, { answers: true })).filter((e) => e.kind === 'answer' && e.url === url && e.reading === 0)
        .length >= count,
    { what: `${count} answers of ${url}`, ...options },
  );
}

/** What the page's sockets delivered to it so far: `{ kind: 'message', data }` or `{ kind: 'close' }`. */
export const socketEventsSeen = (page) => page.evaluate(() => window.__socketEvents);

/**
 * Sends `text` on the events socket and waits, without letting page time
 * pass, until the page has handled it.
 */
export async function sendEvent(page, space, text) {
  const messages = async () => (await socketEventsSeen(page)).filter((e) => e.kind === 'message').length;
  const before = await messages();
  await space.run('api.events.send', { text });
  await until(page, async () => (await messages()) > before, { what: `message "${text}"`, limitMs: 0 });
}

/** Opens a page through the sidebar. */
export async function nav(page, id) {
  await page.locator('aside').getByRole('button', { name: id, exact: true }).click();
}

/** Lets `ms` of fake time pass in one go, then settles answers that were due. */
export async function pass(page, ms) {
  await page.clock.runFor(ms);
  await sleep(20);
}

export async function signInPage(page) {
  await until(page, async () => (await page.getByPlaceholder('用户名').count()) > 0, { what: 'Login screen' });
  await page.getByPlaceholder('用户名').fill(ACCOUNT.username);
  await page.getByPlaceholder('密码').fill(ACCOUNT.password);
  await page.getByRole('button', { name: '登录' }).click();
  await untilMain(page);
}

export async function untilMain(page) {
  await until(page, async () => (await page.locator('main').count()) > 0, { what: 'main frame' });
}

export async function untilText(page, text, options) {
  await until(page, async () => (await page.getByText(text, { exact: false }).count()) > 0, {
    what: `text "${text}"`,
    ...options,
  });
}

/** A device state in the agent's form. */
export function deviceState({ auto = '', cloud = [], local = [], tasks = [], warning = '' } = {}) {
  const byPath = (list) => Object.fromEntries(list.map((e) => [e.Path, e]));
  return { auto, cloud: byPath(cloud), local, tasks: byPath(tasks), warning };
}

export { ACCOUNT, sleep };
