// Keyboard focus through the Plugin center's presses: a busy control keeps
// it, and a control that goes away with the outcome hands it to its
// neighbour. Never to the page's body.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { focused, pressKey } from '../spaces/harness.mjs';
import { openLocal, storedPlugin, usePlugins } from './center.mjs';
import { makePublisher, manifest, sign } from './packages.mjs';

const env = usePlugins();
const alice = makePublisher();
const button = (page, name) => page.getByRole('button', { name, exact: true });
const settled = (page) =>
  page.waitForFunction(
    () => document.activeElement && document.activeElement !== document.body && !document.querySelector('dialog'),
  );

test('"确认安装" and "回滚至" leave the focus on the plugin\'s row', async () => {
  const page = await openLocal(env);
  await pressKey(button(page, '安装 · 随手记'));
  await pressKey(page.getByRole('button', { name: '确认安装' }));
  await page.locator('dialog').waitFor({ state: 'detached' });
  await settled(page).catch(() => {});
  assert.equal(await focused(page), 'button: 停用 · 随手记');

  env.registry.set('/next.json', { body: [sign(alice, manifest('note', { version: '1.0.1' }))] });
  const first = sign(alice, manifest('note'));
  env.registry.set('/first.json', { body: [first] });
  await page.locator('summary', { hasText: '切换注册表' }).click();
  await page.getByLabel('注册表地址').fill(env.registry.url('/first.json'));
  await pressKey(button(page, '读取市场'));
  await pressKey(button(page, '安装 · Test note'));
  await pressKey(page.getByRole('button', { name: '确认安装' }));
  await page.getByLabel('注册表地址').fill(env.registry.url('/next.json'));
  await pressKey(button(page, '读取市场'));
  await pressKey(button(page, '升级 · Test note'));
  await pressKey(page.getByRole('button', { name: '确认安装' }));
  await page.locator('dialog').waitFor({ state: 'detached' });
  await settled(page).catch(() => {});
  assert.equal(await focused(page), 'button: 停用 · Test note');

  await pressKey(button(page, '回滚至 1.0.0'));
  await button(page, '回滚至 1.0.0').waitFor({ state: 'detached' });
  assert.equal((await storedPlugin(page, 'org.example.note')).previous, undefined);
  await settled(page).catch(() => {});
  assert.equal(await focused(page), 'button: 停用 · Test note');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('"读取市场" keeps the focus while it reads and after', async () => {
  const page = await openLocal(env);
  await page.locator('summary', { hasText: '切换注册表' }).click();
  const read = button(page, '读取市场');
  env.registry.set('/list.json', { body: [sign(alice, manifest('counter'))] });
  await page.getByLabel('注册表地址').fill(env.registry.url('/list.json'));
  await pressKey(read);
  await button(page, '安装 · Test counter').waitFor();
  assert.equal(await focused(page), 'button: 读取市场');

  env.registry.set('/slow.json', { head: '[', hold: true });
  await page.getByLabel('注册表地址').fill(env.registry.url('/slow.json'));
  await pressKey(read);
  assert.equal(await focused(page), 'button: 读取市场 (busy)');
  // A press on the busy control starts no second read.
  await page.keyboard.press('Enter');
  assert.equal(await button(page, '恢复内置市场').isDisabled(), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
