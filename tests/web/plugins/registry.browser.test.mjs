// Reading a plugin registry with Chromium's fetch from a page of another
// origin, against a fake registry on HTTPS.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { createRegistry } from '../../fixtures/plugin-registry/server.js';
import { createSpaceServer } from '../../fixtures/space-server/server.js';
import { eventually } from '../../support/eventually.mjs';
import { launch } from '../spaces/harness.mjs';
import { pageFunctions } from '../spaces/bundle.mjs';
import { makePublisher, manifest, sign } from './packages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const env = {};

before(async () => {
  [env.code, env.registry, env.site, env.browser] = await Promise.all([
    pageFunctions(path.join(here, 'page-functions.js')),
    createRegistry(),
    createSpaceServer({ routes: false }),
    launch(),
  ]);
});
after(async () => {
  await env.browser?.close();
  await env.registry?.close();
  await env.site?.close();
});

/** A page of another origin holding fetchRegistry; with `clock`, its timers are Playwright's. */
async function openPage({ clock = false } = {}) {
  const context = await env.browser.newContext({ ignoreHTTPSErrors: true });
  await context.addCookies([{ name: 'session', value: 'secret', url: env.registry.origin }]);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await page.goto(`${env.site.origin}/blank`);
  await page.addScriptTag({ content: env.code });
  return page;
}

// fetchRegistry in the page: {ids} or {error, type}.
const read = (page, url) =>
  page.evaluate(
    (u) =>
      window.TorvaneFunctions.fetchRegistry(u).then(
        (list) => ({ ids: list.map((p) => `${p.manifest.id}@${p.manifest.version}`) }),
        (e) => ({ error: e.message, type: e.name }),
      ),
    url,
  );

const alice = makePublisher();
const entry = (i) => sign(alice, manifest('note', { id: `org.example.p${i}`, version: `1.0.${i}` }));
const fifty = Array.from({ length: 50 }, (_, i) => entry(i));

test('a registry of up to 50 verified packages is read in its order; anything more or any bad entry fails as a whole', async () => {
  const { registry } = env;
  const badSignature = { ...fifty[7], signature: fifty[8].signature };
  const padded = (size) => {
    const text = JSON.stringify([entry(1), entry(1)]);
    return text + ' '.repeat(size - Buffer.byteLength(text));
  };
  registry.set('/fifty.json', { body: fifty });
  registry.set('/fifty-one.json', { body: [...fifty, entry(50)] });
  registry.set('/bad-signature.json', { body: [...fifty.slice(0, 7), badSignature, ...fifty.slice(8)] });
  registry.set('/exact.json', { body: padded(1_048_576) });
  registry.set('/one-more.json', { body: padded(1_048_577) });
  registry.set('/object.json', { body: { packages: [] } });
  registry.set('/not-json.json', { body: '[{' });
  registry.set('/gone.json', { status: 404, body: '[]' });
  registry.set('/no-body.json', { status: 204 });
  registry.set('/redirect.json', { redirect: registry.url('/fifty.json') });

  const page = await openPage();
  assert.deepEqual(await read(page, registry.url('/fifty.json')), {
    ids: fifty.map((_, i) => `org.example.p${i}@1.0.${i}`),
  });
  assert.deepEqual(await read(page, registry.url('/exact.json')), {
    ids: ['org.example.p1@1.0.1', 'org.example.p1@1.0.1'],
  });
  const cases = [
    ['/fifty-one.json', '注册表最多支持 50 个插件'],
    ['/object.json', '注册表最多支持 50 个插件'],
    ['/bad-signature.json', '插件签名无效'],
    ['/one-more.json', '注册表超过 1 MB'],
    ['/gone.json', '无法读取注册表'],
    ['/no-body.json', '无法读取注册表'],
  ];
  for (const [file, error] of cases)
    assert.deepEqual(await read(page, registry.url(file)), { error, type: 'Error' }, file);
  assert.equal((await read(page, registry.url('/not-json.json'))).type, 'SyntaxError');

  // A redirect is a network failure, and its target is never asked.
  const asked = registry.requests.length;
  assert.equal((await read(page, registry.url('/redirect.json'))).type, 'TypeError');
  assert.deepEqual(
    registry.requests.slice(asked).map((r) => r.path),
    ['/redirect.json'],
  );

  // No cookie, no referrer goes to the registry.
  for (const r of registry.requests) {
    assert.equal(r.headers.cookie, undefined);
    assert.equal(r.headers.referer, undefined);
  }
});

test('only https addresses without user information are asked', async () => {
  const page = await openPage();
  const asked = env.registry.requests.length;
  const port = new URL(env.registry.origin).port;
  for (const url of [
    `http://127.0.0.1:${port}/fifty.json`,
    `https://user@127.0.0.1:${port}/fifty.json`,
    `https://:pw@127.0.0.1:${port}/fifty.json`,
    'ftp://127.0.0.1/x',
  ]) {
    assert.deepEqual(await read(page, url), { error: '请填写 HTTPS 注册表地址', type: 'Error' }, url);
  }
  assert.equal((await read(page, 'registry.json')).type, 'TypeError');
  assert.equal(env.registry.requests.length, asked);
});

test('a body past 1 MB is cancelled while it streams', async () => {
  env.registry.set('/endless.json', { endless: true });
  const page = await openPage();
  assert.deepEqual(await read(page, env.registry.url('/endless.json')), { error: '注册表超过 1 MB', type: 'Error' });
  const request = env.registry.requests.findLast((r) => r.path === '/endless.json');
  await eventually(() => request.closedEarly, { what: 'the cancel reaching the registry' });
  // What the server got out before the cancel reached it stays far below
  // an uncancelled download's worth.
  assert.ok(request.sent < 64 * 1_048_576, `${request.sent} bytes sent`);
});

test('10 seconds cover the request and the whole body', async () => {
  env.registry.set('/slow.json', { head: '[', hold: true });
  const page = await openPage({ clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  // The page notes the end of the read itself: a limit that fired during a
  // run of page time ends it before a task queued after that run.
  const answer = page.evaluate((u) => {
    window.__ended = false;
    const end = (outcome) => {
      window.__ended = true;
      return outcome;
    };
    return window.TorvaneFunctions.fetchRegistry(u).then(
      () => end({}),
      (e) => end({ type: e.name }),
    );
  }, env.registry.url('/slow.json'));
  await eventually(() => env.registry.requests.some((r) => r.path === '/slow.json'), { what: 'the slow request' });
  await page.clock.runFor(9_900);
  const ended = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(window.__ended);
        channel.port2.postMessage(null);
      }),
  );
  assert.equal(ended, false);
  await page.clock.runFor(200);
  assert.equal((await answer).type, 'TimeoutError');
});
