// The space's device pages with a large drive: the built page in Chromium
// against the fake space server, with 10,000 and 100,000 files.
//
// Run on demand (not a test), after building the page:
//   cmake --build build/release --target torvane_web
//   node bench/page/lists.mjs [page folder, default build/release/web/dist] [file counts, default 100,10000,100000]
//
// The first size (100 files by default) is the floor: what the machine and
// the measuring cost when the list is small; later sizes print their ratio
// to it.
//
// Prints per size:
//   show list   from the click on "PikPak" until the list is laid out
//   key         per key typed into the search field: keydown until its render is laid out
//   poll        the longest task of the page while the state is read a few
//               times, unchanged and with one file's progress changed
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createSpaceServer } from '../../tests/fixtures/space-server/server.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const pageDir = path.resolve(process.argv[2] ?? process.env.TORVANE_WEB_DIST ?? path.join(root, 'build/release/web/dist'));
const counts = (process.argv[3] ?? '100,10000,100000').split(',').map(Number);
const ACCOUNT = { username: 'bench', password: 'bench pass' };
const QUERY = 'episode-00999';
const POLLS = 4;
const BOUND_MS = 120_000;

if (!fs.existsSync(path.join(pageDir, 'index.html'))) {
  console.error(`no built page in ${pageDir}`);
  process.exit(2);
}

/** A drive of `count` files, every tenth one downloaded, a few being fetched. */
function driveState(count, changed = 0) {
  const cloud = {};
  const local = [];
  const tasks = {};
  for (let i = 0; i < count; i++) {
    const p = `films/season-${String(i % 97).padStart(2, '0')}/episode-${String(i).padStart(6, '0')}.mkv`;
    const size = 1_000_000 + i * 7919;
    cloud[p] = { Path: p, Size: size };
    if (i % 10 === 0) local.push({ Path: p, Size: size });
    if (i % 10 === 1) {
      const running = i < 200;
      tasks[p] = { Path: p, Size: size, Status: running ? '下载中' : '失败', Done: running ? changed * 4096 : 0 };
    }
  }
  return { auto: '', warning: '', cloud, local, tasks };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

// The first size measured is the floor the others are set against, so a busy
// machine shows in both.
const floor = {};
function figure(name, value) {
  if (!(name in floor)) {
    floor[name] = value;
    return ms(value);
  }
  return `${ms(value)} = ${(value / floor[name]).toFixed(1)}× floor`;
}

/**
 * The longest task of the page's main thread while `during` runs, from a
 * trace: its wall time and its thread (CPU) time, which a busy machine
 * stretches less.
 */
async function longestTask(page, during) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  await during();
  await cdp.send('Tracing.end');
  await done;
  await cdp.detach();
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' &&
    events.some((t) => t.pid === e.pid && t.name === 'RunTask' && t.dur > 0));
  let wall = 0;
  let cpu = 0;
  for (const e of events) {
    if (e.name !== 'RunTask' || e.pid !== main?.pid || e.tid !== main?.tid) continue;
    wall = Math.max(wall, (e.dur ?? 0) / 1000);
    cpu = Math.max(cpu, (e.tdur ?? 0) / 1000);
  }
  return { wall, cpu };
}

async function measure(browser, space, count) {
  await space.run('api.state', { state: driveState(count) });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
  context.setDefaultTimeout(BOUND_MS);
  try {
    await measureIn(context, space, count);
  } finally {
    await context.close();
  }
}

async function measureIn(context, space, count) {
  const login = await context.request.post(`${space.origin}/api/login`, { data: ACCOUNT });
  if (login.status() !== 200) throw new Error(`login: ${login.status()}`);
  const page = await context.newPage();
  await page.goto(space.origin);
  await page.locator('.metrics b').first().filter({ hasText: /\d/ }).waitFor();

  const show = await page.evaluate(() => new Promise((resolve) => {
    const button = [...document.querySelectorAll('aside button')].find((b) => b.getAttribute('aria-label') === 'PikPak');
    const t0 = performance.now();
    button.click();
    // The render runs right after the click; a message lands after it.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      if (!document.querySelector('.file-list .row')) throw new Error('no rows');
      void document.body.offsetHeight;
      resolve(performance.now() - t0);
    };
    channel.port2.postMessage(0);
  }));
  const rows = await page.locator('.file-list .row').count();
  const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
  console.log(`  show list  ${figure('show', show)}  (${rows} rows, ${elements} elements in the page)`);

  // Each key: from its keydown until the task that handled it has ended and
  // the page is laid out again.
  await page.evaluate(() => {
    window.__keys = [];
    const input = document.querySelector('input[aria-label="搜索文件"]');
    input.addEventListener('keydown', (e) => {
      const t0 = e.timeStamp;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        void document.body.offsetHeight;
        window.__keys.push(performance.now() - t0);
      };
      input.addEventListener('input', () => channel.port2.postMessage(0), { once: true, capture: true });
    }, true);
  });
  // A page that takes too long gets measured on the keys typed within the bound.
  await page.getByRole('textbox', { name: '搜索文件' }).focus();
  const typing = Date.now();
  for (const key of QUERY) {
    if (Date.now() - typing > BOUND_MS) break;
    await page.keyboard.press(key);
  }
  const typed = await page.evaluate(() => document.querySelector('input[aria-label="搜索文件"]').value.length);
  await page.waitForFunction((n) => window.__keys.length >= n, typed);
  const keys = await page.evaluate(() => window.__keys);
  const found = typed === QUERY.length ? await page.locator('.file-list .row').count() : null;
  console.log(`  key        median ${figure('key', median(keys))}, max ${ms(Math.max(...keys))} over ${keys.length} keys` +
    (found === null ? ` (bound of ${BOUND_MS / 1000} s reached)` : ` ("${QUERY}": ${found} rows)`));
  await page.getByRole('textbox', { name: '搜索文件' }).fill('');
  await page.locator('.file-list .row').nth(1).waitFor();

  // State reads, first of an unchanged state, then one file's progress changed each time.
  const polls = {};
  for (const kind of ['unchanged', 'changed']) {
    polls[kind] = await longestTask(page, async () => {
      for (let i = 1; i <= POLLS; i++) {
        if (kind === 'changed') await space.run('api.state', { state: driveState(count, i) });
        const since = space.log.entries.length;
        await space.run('api.events.send', { text: 'state' });
        await space.log.waitFor('api-answer', { match: { route: 'state' }, since, timeoutMs: BOUND_MS });
        // The page has read and drawn the body once two frames have passed after it.
        await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 50)));
        await page.waitForTimeout(300);
      }
    });
    const p = polls[kind];
    console.log(`  poll ${kind.padEnd(9)} longest task ${ms(p.wall)} (thread time ${figure(`poll ${kind}`, p.cpu)}) over ${POLLS} reads`);
  }
}

const space = await createSpaceServer({ pageDir });
await space.run('session.account', ACCOUNT);
await space.run('api.events.keepalive', { ms: 0 });
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  console.log(`page: ${pageDir}`);
  for (const count of counts) {
    console.log(`${count} files`);
    try {
      await measure(browser, space, count);
    } catch (error) {
      // A page too slow for the bound still leaves the figures printed so far.
      console.log(`  stopped: ${String(error.message).split('\n')[0]}`);
    }
  }
} finally {
  await browser.close();
  await space.close();
}
