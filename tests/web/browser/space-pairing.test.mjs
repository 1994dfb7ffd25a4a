// The pairing post: a space window's digest goes to its server once per
// login, only when it is well formed and only from the top window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  openSpace,
  pass,
  requestNames,
  signInPage,
  spacePerTest,
  until,
  untilAnswers,
  untilMain,
} from './space-support.mjs';
import { useSpace } from './support.mjs';

const env = useSpace();
let space;
spacePerTest((s) => {
  space = s;
});

const VALUE = '0123456789abcdef'.repeat(4);
const pairPosts = () => space.log.entries.filter((e) => e.event === 'api' && e.route === 'device/pair');

test('the value is posted once per login, again after a new login, and lets the agent with that key in', async () => {
  const page = await openSpace(env.browser, space, { pair: VALUE, signedIn: true });
  await untilMain(page);
  await until(page, () => pairPosts().length === 1, { what: 'pairing post' });
  assert.equal(pairPosts()[0].challenge, VALUE);
  assert.equal(pairPosts()[0].method, 'POST');
  await untilAnswers(page, '/api/state', 1);
  await pass(page, 61000);
  await untilAnswers(page, '/api/state', 2);
  assert.equal(pairPosts().length, 1);

  await page.locator('aside').getByRole('button', { name: '设置', exact: true }).click();
  await page.getByRole('button', { name: '退出登录' }).click();
  await signInPage(page);
  await until(page, () => pairPosts().length === 2, { what: 'second pairing post' });
  // The space now takes only the agent whose key hashes to the value.
  assert.equal(space.log.entries.findLast((e) => e.event === 'pair').digest, VALUE);
  assert.deepEqual(page.errors, []);
});

test('values that are not 64 lower-case hex characters are never posted', async () => {
  for (const value of [VALUE.toUpperCase(), VALUE.slice(1)]) {
    const page = await openSpace(env.browser, space, { pair: value, signedIn: true });
    await untilMain(page);
    // The state read starts in the same turn as a pairing post would, and
    // the page logs each fetch as it starts.
    await untilAnswers(page, '/api/state', 1);
    assert.deepEqual(
      (await requestNames(page)).filter((n) => n.includes('device/pair')),
      [],
      value,
    );
  }
  assert.deepEqual(pairPosts(), []);
});

test('a frame never posts, even with a valid value', async () => {
  const page = await openSpace(env.browser, space, { pair: VALUE, pairFramesOnly: true, signedIn: true });
  await untilMain(page);
  await page.evaluate(() => {
    const frame = document.createElement('iframe');
    frame.src = '/';
    document.body.append(frame);
  });
  const frame = page.frameLocator('iframe');
  await until(page, async () => (await frame.locator('main').count()) > 0, { what: 'main frame in the iframe' });
  const inFrame = page.frames()[1];
  assert.equal(await inFrame.evaluate(() => window.__TORVANE_PAIR__), VALUE);
  // The frame's state read starts in the same turn as its pairing post would,
  // and the frame logs each fetch as it starts.
  await until(
    page,
    () => inFrame.evaluate(() => window.__requests.some((e) => e.kind === 'answer' && e.url === '/api/state')),
    { what: 'the frame reading the state' },
  );
  assert.deepEqual(await inFrame.evaluate(() => window.__requests.filter((e) => e.url.includes('device/pair'))), []);
  assert.deepEqual(pairPosts(), []);
});

test('a refused post asks to reopen the space window', async () => {
  await space.run('api.script', { route: 'device/pair', once: [{ status: 500, text: 'no' }] });
  const page = await openSpace(env.browser, space, { pair: VALUE, signedIn: true });
  await untilMain(page);
  await until(page, async () => (await page.locator('.notice').count()) > 0, { what: 'notice' });
  assert.equal(await page.locator('.notice').innerText(), '配对未完成，请关闭远程窗口后重新打开空间');
});
