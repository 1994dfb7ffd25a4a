// How the page reads a space: the login check, the state and records
// channels, their timers, the live socket and the 401 rules, in Chromium
// under a fake clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  deviceState,
  nav,
  openSpace,
  pass,
  requestNames,
  requests,
  sendEvent,
  signInPage,
  socketEventsSeen,
  spacePerTest,
  until,
  untilAnswers,
  untilCount,
  untilText,
} from './space-support.mjs';
import { useSpace } from './support.mjs';

const env = useSpace();
let space;
spacePerTest(
  (s) => {
    space = s;
  },
  (s) => s.run('api.state', { state: deviceState({ cloud: [{ Path: 'a.txt', Size: 3 }] }) }),
);

const STATE = 'GET /api/state';
const RECORDS = 'GET /api/records';
const SESSION = 'GET /api/session';
const SOCKET = 'ws /api/events';

/** Gaps between each answer of `url` and the next request for it, since the last login. */
async function gaps(page, url) {
  const all = await requests(page, { answers: true });
  const login = all.findLastIndex((e) => e.name === 'POST /api/login');
  const log = all.slice(login + 1).filter((e) => e.url === url);
  const out = [];
  for (let i = 0; i + 1 < log.length; i++) {
    if (log[i].kind === 'answer' && log[i + 1].kind === 'fetch') out.push(log[i + 1].t - log[i].t);
  }
  return out;
}

/**
 * Lets page time pass until the server has seen `count` sockets of `state`;
 * for an ended socket, also until the page has seen every ended one close.
 */
async function socketEvents(page, state, count = 1) {
  const sockets = (states) =>
    space.log.entries.filter((e) => e.event === 'events-socket' && states.includes(e.state)).length;
  await until(page, () => sockets([state]) >= count, { what: `${count} sockets ${state}` });
  if (state === 'open') return;
  const ended = sockets(['refused', 'closed']);
  await until(page, async () => (await socketEventsSeen(page)).filter((e) => e.kind === 'close').length >= ended, {
    what: `${ended} sockets closed in the page`,
    limitMs: 0,
  });
}

const near = (actual, expected, what) =>
  assert.ok(
    actual.length === expected.length && actual.every((v, i) => v >= expected[i] && v <= expected[i] + 250),
    `${what}: ${JSON.stringify(actual)} should be ${JSON.stringify(expected)}`,
  );

test('at load only the login check goes out; state and socket follow a success, in order', async () => {
  // No session: the check is the board's records list, then the Login screen.
  const page = await openSpace(env.browser, space);
  await signInPage(page);
  await untilCount(page, STATE, 1);
  assert.deepEqual(await requestNames(page), [RECORDS, 'POST /api/login', SOCKET, RECORDS, STATE]);

  // With a session and the board switched off, the check is "/api/session".
  const again = await openSpace(env.browser, space, { signedIn: true, off: ['数据看板'] });
  await untilCount(again, STATE, 1);
  assert.deepEqual(await requestNames(again), [SESSION, SOCKET, SESSION, STATE]);
  assert.deepEqual(page.errors, []);
});

test('401 rules: "state" only shows the device as away, a channel logs out silently, an action asks to log in', async () => {
  await space.run('api.script', { route: 'state', once: [{ status: 401, text: 'unauthorized' }] });
  const page = await openSpace(env.browser, space);
  await signInPage(page);
  await untilText(page, '下载设备 未连接');
  await untilAnswers(page, '/api/state', 1);
  await pass(page, 4000);
  await untilCount(page, STATE, 2);
  near(await gaps(page, '/api/state'), [4000], 'state reads after a 401');
  await untilText(page, '下载设备 在线');

  // A refused action: back to the Login screen with "请登录".
  await nav(page, 'PikPak');
  await space.run('api.script', { route: 'refresh', once: [{ status: 401, text: 'unauthorized' }] });
  await page.getByRole('button', { name: '刷新' }).click();
  await until(page, async () => (await page.locator('[role=alert]').textContent()) === '请登录', { what: '请登录' });
  assert.equal(await page.locator('main').count(), 0);

  // A session that ends under the polling: the Login screen without a word,
  // and nothing is read any more.
  await signInPage(page);
  await untilAnswers(page, '/api/records', 4);
  await space.run('api.signout');
  await pass(page, 4000);
  await until(page, async () => (await page.getByPlaceholder('用户名').count()) > 0, { what: 'Login screen' });
  assert.equal(await page.locator('[role=alert]').textContent(), '');
  const before = (await requestNames(page)).length;
  await pass(page, 61000);
  assert.deepEqual(await requestNames(page, before), []);
  assert.deepEqual(page.errors, []);
});

test('4 s reads without a live socket, 60 s with one, 4 s again for a channel that answers "poll"', async () => {
  const page = await openSpace(env.browser, space);
  await signInPage(page);
  await socketEvents(page, 'open');
  await untilAnswers(page, '/api/state', 1);
  await untilAnswers(page, '/api/records', 1);
  // An open socket that has said nothing is not live yet.
  await pass(page, 4000);
  await untilAnswers(page, '/api/state', 2);
  await untilAnswers(page, '/api/records', 2);

  // Any message makes it live; an unknown one reads nothing.
  const count = (await requestNames(page)).length;
  await sendEvent(page, space, 'hello');
  assert.deepEqual(await requestNames(page, count), []);

  await pass(page, 4000); // the timers set before the socket was live
  await untilAnswers(page, '/api/state', 3);
  await untilAnswers(page, '/api/records', 3);
  await pass(page, 30000);
  await sendEvent(page, space, 'ping'); // keeps the watchdog quiet
  await pass(page, 29000);
  assert.equal((await requestNames(page)).filter((n) => n === STATE).length, 3, 'no read before 60 s');
  await space.run('api.transport', { value: 'poll' });
  await pass(page, 1000);
  await untilAnswers(page, '/api/state', 4);
  await untilAnswers(page, '/api/records', 4);
  await pass(page, 4000);
  await untilAnswers(page, '/api/state', 5);
  await untilAnswers(page, '/api/records', 5);

  near(await gaps(page, '/api/state'), [4000, 4000, 60000, 4000], 'state');
  near(await gaps(page, '/api/records'), [4000, 4000, 60000, 4000], 'records');
  assert.deepEqual(page.errors, []);
});

test('a change notice during a held read causes exactly one more read; "sync" reads both, state first', async () => {
  const page = await openSpace(env.browser, space);
  await signInPage(page);
  await socketEvents(page, 'open');
  await untilAnswers(page, '/api/state', 1);

  await space.run('api.script', { route: 'state', once: [{ hold: 'h' }] });
  await sendEvent(page, space, 'state');
  await untilCount(page, STATE, 2);
  await space.log.waitFor('api', { match: { route: 'state' }, count: 2 });
  for (let i = 0; i < 3; i++) await sendEvent(page, space, 'state');
  assert.equal((await requestNames(page)).filter((n) => n === STATE).length, 2, 'no second read in flight');
  await space.run('api.release', { hold: 'h' });
  await untilCount(page, STATE, 3);
  await untilAnswers(page, '/api/state', 3);
  await page.clock.runFor(16);
  assert.equal((await requestNames(page)).filter((n) => n === STATE).length, 3, 'exactly one more read');
  assert.ok((await gaps(page, '/api/state')).at(-1) < 250, 'the asked-again read follows at once');

  const since = (await requestNames(page)).length;
  await sendEvent(page, space, 'records');
  await untilCount(page, RECORDS, 3);
  await sendEvent(page, space, 'sync');
  await untilCount(page, RECORDS, 4);
  assert.deepEqual(await requestNames(page, since), [RECORDS, STATE, RECORDS]);
  assert.deepEqual(page.errors, []);
});

test('reconnects after 1, 2, 4, 8, 16, 30, 30 s; a silent live socket is dropped after 50 s and both channels are read', async () => {
  await space.run('api.events.policy', { policy: 'refuse' });
  const page = await openSpace(env.browser, space);
  await signInPage(page);
  const sockets = async () => (await requests(page)).filter((e) => e.name === SOCKET);
  const delays = [1000, 2000, 4000, 8000, 16000, 30000, 30000];
  for (const [i, delay] of delays.entries()) {
    await socketEvents(page, 'refused', i + 1);
    await pass(page, delay - 100);
    assert.equal((await sockets()).length, i + 1, `no attempt before ${delay} ms`);
    await until(page, async () => (await sockets()).length === i + 2, { what: `attempt after ${delay} ms` });
  }
  const times = (await sockets()).map((e) => e.t);
  near(
    times.slice(1).map((t, i) => t - times[i]),
    delays,
    'reconnect delays',
  );

  // A live socket resets the delay; 50 s of silence closes it, both
  // channels are read at once (records first) and it comes back after 1 s.
  await socketEvents(page, 'refused', delays.length + 1);
  await space.run('api.events.policy', { policy: 'accept' });
  await pass(page, 30000);
  await socketEvents(page, 'open');
  await sendEvent(page, space, 'hello');
  const since = (await requests(page)).length;
  await pass(page, 49900);
  assert.equal((await sockets()).length, delays.length + 2);
  await pass(page, 100);
  await socketEvents(page, 'closed');
  await until(page, async () => (await sockets()).length === delays.length + 3, { what: 'reconnect', limitMs: 1200 });
  const after = (await requests(page)).slice(since);
  const reopened = after.findLast((e) => e.name === SOCKET);
  const dropped = after.filter(
    (e) => e.t === reopened.t - 1000 || (e.t >= reopened.t - 1000 - 16 && e.t < reopened.t - 900),
  );
  assert.deepEqual(
    dropped.map((e) => e.name),
    [RECORDS, STATE],
  );
  near([reopened.t - dropped[0].t], [1000], 'delay after a live socket');
  assert.deepEqual(page.errors, []);
});

test('showing the page again or coming back online reads both channels and reconnects a missing socket at once', async () => {
  const page = await openSpace(env.browser, space);
  await signInPage(page);
  await socketEvents(page, 'open');
  await untilAnswers(page, '/api/state', 1);
  const setVisibility = (state) =>
    page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);

  // The socket drops and cannot come back; a reconnect is pending for 1 s.
  await space.run('api.events.policy', { policy: 'refuse' });
  await space.run('api.events.close');
  await socketEvents(page, 'closed');
  let since = (await requests(page)).length;
  await setVisibility('hidden');
  // The page acts on the change in its handler; a task queued behind that
  // runs once all it started there has been logged. Page time stands still,
  // so no timer of the page could fire meanwhile anyway.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      }),
  );
  assert.deepEqual(await requestNames(page, since), [], 'nothing while hidden');
  await setVisibility('visible');
  await until(page, async () => (await requestNames(page, since)).length >= 3, { limitMs: 0 });
  const woken = (await requests(page)).slice(since);
  assert.deepEqual(
    woken.map((e) => e.name),
    [SOCKET, STATE, RECORDS],
  );
  assert.equal(new Set(woken.map((e) => e.t)).size, 1, 'all at once');

  // Back online, with the socket refused again and waiting for its delay:
  // the same.
  await untilAnswers(page, '/api/records', 3);
  await socketEvents(page, 'refused');
  await page.context().setOffline(true);
  since = (await requests(page)).length;
  await page.context().setOffline(false);
  await until(page, async () => (await requestNames(page, since)).length >= 3, { limitMs: 0 });
  assert.deepEqual(await requestNames(page, since), [SOCKET, STATE, RECORDS]);
  assert.deepEqual(page.errors, []);
});
