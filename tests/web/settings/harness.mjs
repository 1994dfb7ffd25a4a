// Chromium tests of the settings blocks: the built page under "localhost"
// with a scripted bridge in place of the desktop shell, and a clock the
// test moves by hand.
import { after, before } from 'node:test';
import { createSpaceServer } from '../../fixtures/space-server/server.js';
import { builtPage, launch } from '../spaces/harness.mjs';

export function useSettings() {
  const env = {};
  before(async () => {
    const pageDir = builtPage();
    env.pageServer = await createSpaceServer({ pageDir });
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.pageServer?.close();
  });
  return env;
}

// Stands in for the shell. window.__answers[command] is {value}, {error} or
// {hold: true} (the call waits for __release), or a list of those used one
// per call, the last one for every call after. A command without an answer
// is refused the way the shell refuses one (a value that is not a text),
// as in a space window. Every call lands in window.__calls. As the program
// does, a start or stop that succeeded changes what a plain `device_running`
// answer says from then on.
function scriptedBridge(answers) {
  const calls = [];
  const held = [];
  Object.assign(window, { __calls: calls, __answers: answers, __held: held });
  window.__release = (command, answer) => {
    const i = held.findIndex((h) => h.command === command);
    if (i < 0) throw new Error(`no held ${command}`);
    held.splice(i, 1)[0].finish(answer);
  };
  window.__TORVANE_BRIDGE__ = {
    invoke(command, args) {
      calls.push({ command, args, at: Date.now() });
      if (command === 'plugin:deep-link|get_current') return Promise.resolve(null);
      if (command.startsWith('plugin:window|')) return Promise.reject(new Error('not in a window'));
      let answer = window.__answers[command];
      if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
      if (!answer) return Promise.reject({ kind: 'permission' });
      return new Promise((resolve, reject) => {
        const finish = (a) => {
          if ('error' in a) return reject(a.error);
          const running = window.__answers.device_running;
          if (command === 'manage_device' && typeof a.value === 'string' && typeof running?.value === 'boolean') {
            window.__answers.device_running = { value: args.start };
          }
          resolve(a.value);
        };
        if (answer.hold) held.push({ command, finish });
        else finish(answer);
      });
    },
    listen: () => Promise.resolve(() => Promise.resolve()),
  };
}

function seed(entries) {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
}

export const VERSION = { 'plugin:app|version': { value: '2.4.0' } };

/**
 * Opens the page on `pageName` with the given answers. With `paused`, the
 * clock stops before the page is shown, so nothing of it runs until the
 * test moves the clock (page.clock.runFor); effects wait for the next frame.
 */
export async function openSettings(
  env,
  answers,
  {
    pageName = '设置',
    storage,
    userAgent,
    hosted = true,
    paused = false,
    width = 1120,
    height = 800,
    colorScheme = 'light',
  } = {},
) {
  const context = await env.browser.newContext({
    viewport: { width, height },
    locale: 'zh-CN',
    colorScheme,
    ...(userAgent ? { userAgent } : {}),
  });
  if (hosted) await context.addInitScript(scriptedBridge, answers);
  if (storage) await context.addInitScript(seed, storage);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.clock.install();
  await page.goto(hosted ? `http://localhost:${env.pageServer.port}/` : `${env.pageServer.origin}/?local=1`);
  await page.locator('main').waitFor();
  if (paused) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.locator('aside').getByRole('button', { name: pageName, exact: true }).click();
  return page;
}

/** The arguments of every call of `command` so far. */
export const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);
export const answer = (page, command, a) =>
  page.evaluate(
    ([c, v]) => {
      window.__answers[c] = v;
    },
    [command, a],
  );
export const release = (page, command, a = { value: null }) =>
  page.evaluate(([c, v]) => window.__release(c, v), [command, a]);
/** Runs the paused clock far enough for the page to render and run its effects. */
export const frame = (page) => page.clock.runFor(50);
