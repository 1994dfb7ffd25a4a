// Two tabs of the page in local mode over one local storage: a tab follows
// what the other writes, and never goes back to a store older than one it
// has saved or read since.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LOCAL_KEY, confirmDialog, importFile, openCenter, openLocal, storedStore, usePlugins } from './center.mjs';
import { makePublisher, manifest, moduleText, sign } from './packages.mjs';

const env = usePlugins();
const alice = makePublisher();

const button = (page, name) => page.getByRole('button', { name, exact: true });
const go = (page, name) => page.locator('aside').getByRole('button', { name, exact: true }).click();
const installedNames = (page) => page.locator('.market > article > header > span').allInnerTexts();
const storedIds = async (page) =>
  (await storedStore(page)).plugins.map((p) => JSON.parse(Buffer.from(p.current.source.payload, 'base64')).id);

/** A stored plugin record: installed, switched on, every permission granted. */
const record = (m, source = sign(alice, m)) => ({
  current: { source },
  grants: [...m.permissions],
  enabled: true,
  data: '',
});

// In the second tab, before the page's scripts. Every package the page
// verifies starts with a key import and ends with the fingerprint's digest:
// `running` counts the verifications under way, `done` the finished ones,
// and while `gate` is a pending promise their answers are held back, as a
// busy machine would. `__beforeStorage`, when set, runs once ahead of the
// page's own listener on the next storage event.
function watchVerification() {
  const subtle = crypto.subtle;
  const importKey = subtle.importKey.bind(subtle);
  const digest = subtle.digest.bind(subtle);
  const v = { running: 0, done: 0, gate: null, open: null };
  window.__verification = v;
  subtle.importKey = (...args) => {
    v.running += 1;
    return importKey(...args);
  };
  subtle.digest = async (...args) => {
    const answer = await digest(...args);
    await v.gate;
    v.running -= 1;
    v.done += 1;
    return answer;
  };
  window.__beforeStorage = null;
  window.addEventListener('storage', () => {
    const act = window.__beforeStorage;
    window.__beforeStorage = null;
    act?.();
  });
}

/** The first tab on the Plugin center, the second (watched) on the Home page. */
async function openTabs(seed) {
  const first = await openLocal(env, { seed });
  await first.context().addInitScript(watchVerification);
  const second = await first.context().newPage();
  second.errors = [];
  second.on('pageerror', (e) => second.errors.push(e));
  await second.goto(first.url());
  await second.locator('main').waitFor();
  return [first, second];
}

test('an uninstall stays: neither a late event nor a slow read brings back an older store', async () => {
  const [typist, other] = await openTabs({
    off: [],
    plugins: [record(manifest('note')), record(manifest('counter')), record(manifest('calculator'))],
  });
  await go(typist, 'Test note');
  const note = typist.getByLabel('笔记内容');
  await openCenter(other);
  // The built-in market is verified on the first show; nothing is held yet.
  await other.locator('.catalog article').first().waitFor();

  // The typist's write reaches the other tab only after that tab has saved
  // an uninstall: what storage holds now is newer than the event's value.
  await button(other, '卸载 · Test counter').click();
  const before = await other.evaluate(() => {
    window.__beforeStorage = () => document.querySelector('dialog .primary').click();
    return window.__verification.done;
  });
  await note.fill('一');
  await other.waitForFunction((n) => {
    const v = window.__verification;
    return window.__beforeStorage === null && v.done > n && v.running === 0;
  }, before);
  assert.deepEqual(await installedNames(other), ['Test note', 'Test calculator']);
  await button(other, '停用 · 文件同步').click();
  assert.deepEqual(await storedIds(other), ['org.example.note', 'org.example.calculator']);

  // The other tab reads the typist's next write slowly and saves an
  // uninstall meanwhile: the read that finishes later is older.
  await other.evaluate(() => {
    const v = window.__verification;
    v.gate = new Promise((open) => {
      v.open = open;
    });
  });
  await note.fill('一二');
  await other.waitForFunction(() => window.__verification.running > 0);
  await button(other, '卸载 · Test calculator').click();
  await confirmDialog(other);
  await other.locator('dialog').waitFor({ state: 'detached' });
  await other.evaluate(() => window.__verification.open());
  await other.waitForFunction(() => window.__verification.running === 0);
  assert.deepEqual(await installedNames(other), ['Test note']);
  await button(other, '启用 · 文件同步').click();
  assert.deepEqual(await storedIds(other), ['org.example.note']);

  // The typist follows; its next change keeps both uninstalls.
  await typist
    .locator('aside')
    .getByRole('button', { name: 'Test calculator', exact: true })
    .waitFor({ state: 'detached' });
  assert.equal(await typist.locator('aside').getByRole('button', { name: 'Test counter', exact: true }).count(), 0);
  await note.fill('一二三');
  assert.deepEqual(await storedIds(typist), ['org.example.note']);
  assert.deepEqual([...typist.errors, ...other.errors], []);
});

test('the calculator computes with the module of an upgrade made in another tab', async () => {
  const [center, calculator] = await openTabs({ off: [], plugins: [record(manifest('calculator'))] });
  await go(calculator, 'Test calculator');
  const value = calculator.locator('.extension output');
  assert.equal(await value.innerText(), '6');

  // Same id, a module that adds.
  await importFile(
    center,
    sign(
      alice,
      manifest('calculator', {
        version: '1.0.1',
        description: '两数相加',
        wasm: moduleText([32, 0, 32, 1, 106]),
      }),
    ),
  );
  await confirmDialog(center);
  await calculator.locator('.extension p', { hasText: '两数相加' }).waitFor();
  assert.equal(await value.innerText(), '5');
  await calculator.getByLabel('参数一').fill('40');
  assert.equal(await value.innerText(), '43');
});

test("a local tab shows no page for a plugin that another tab's write turned into a device view", async () => {
  const note = manifest('note');
  const noteSource = sign(alice, note);
  const [tab, other] = await openTabs({ off: [], plugins: [record(note, noteSource)] });
  await go(tab, 'Test note');
  await tab.getByLabel('笔记内容').waitFor();

  // Same id and publisher, a higher version with the device view: a local
  // store can only come to hold it by a write like this one.
  const device = manifest('device', { id: note.id, name: note.name, version: '1.0.1' });
  const store = { off: [], plugins: [{ ...record(device), previous: { source: noteSource } }] };
  await other.evaluate(([key, text]) => localStorage.setItem(key, text), [LOCAL_KEY, JSON.stringify(store)]);

  await tab.locator('aside').getByRole('button', { name: 'Test note', exact: true }).waitFor({ state: 'detached' });
  assert.equal(await tab.locator('.extension').count(), 0);
  assert.equal(await tab.locator('.content').innerText(), '模块未启用');
  assert.equal(await tab.locator('h1').innerText(), 'plugin:org.example.note');
});
