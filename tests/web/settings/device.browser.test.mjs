// The "我的设备" page in local mode.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { answer, calls, frame, openSettings, release, useSettings } from './harness.mjs';

const env = useSettings();
const DEVICE = { pageName: '我的设备' };
const ANDROID =
  'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36';
const MAC =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15';
const KEY = 'k'.repeat(32);
const space = (origin) =>
  JSON.stringify({
    spaces: [
      { origin: 'https://first.example', name: 'a', pair: false },
      { origin, name: 'b', pair: false },
    ],
    last: origin,
    resume: true,
  });

test('outside the desktop program, or on a system without the device, only the note shows and nothing is asked', async () => {
  for (const options of [{ hosted: false }, { userAgent: ANDROID }, { userAgent: MAC }]) {
    const page = await openSettings(env, { device_running: { value: true } }, { ...DEVICE, ...options });
    await page.getByRole('heading', { name: '下载设备' }).waitFor();
    assert.equal(
      await page.locator('article p').innerText(),
      'Windows 客户端可在本地空间启动内置下载设备。其他系统可运行独立 Agent。',
    );
    assert.equal(await page.locator('article input, article button').count(), 0);
    if (options.hosted !== false) assert.deepEqual(await calls(page, 'device_running'), []);
    await page.context().close();
  }
});

test('the poll asks at once and every 3 s without waiting; a failure says so and keeps the state', async () => {
  const page = await openSettings(
    env,
    { device_running: [{ hold: true }, { value: true }, { error: { kind: 'permission' } }, { value: false }] },
    { ...DEVICE, paused: true },
  );
  await frame(page);
  await page.getByRole('heading', { name: '本机下载设备' }).waitFor();
  assert.equal((await calls(page, 'device_running')).length, 1);
  await page.clock.runFor(2900);
  assert.equal((await calls(page, 'device_running')).length, 1);
  // The first answer is still out: the second call goes anyway.
  await page.clock.runFor(150);
  assert.equal((await calls(page, 'device_running')).length, 2);
  const button = page.locator('.market .primary');
  await page.getByRole('button', { name: '停止设备' }).waitFor();
  assert.equal(await page.getByLabel('服务地址').isDisabled(), true);
  assert.equal(await page.getByLabel('设备密钥').count(), 0);

  await page.clock.runFor(3000);
  await page.getByRole('status').filter({ hasText: '无法读取设备状态' }).waitFor();
  assert.equal(await button.innerText(), '停止设备');
  // The held first answer comes late and still counts.
  await release(page, 'device_running', { value: false });
  await page.getByRole('button', { name: '启动设备' }).waitFor();

  // Leaving the page stops the poll.
  await page.locator('aside').getByRole('button', { name: '设置', exact: true }).click();
  const before = (await calls(page, 'device_running')).length;
  await page.clock.runFor(10_000);
  assert.equal((await calls(page, 'device_running')).length, before);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('start and stop send the fields as typed; the key needs 32 characters', async () => {
  const origin = 'https://space.example:8443';
  const page = await openSettings(
    env,
    { device_running: { value: false }, manage_device: { hold: true } },
    { ...DEVICE, storage: { 'torvane.spaces.v1': space(origin) } },
  );
  const server = page.getByLabel('服务地址');
  await page.getByRole('heading', { name: '本机下载设备' }).waitFor();
  assert.equal(await server.inputValue(), origin);
  assert.equal(await page.getByLabel('设备密钥').getAttribute('type'), 'password');
  assert.equal(await page.getByLabel('设备密钥').getAttribute('autocomplete'), 'off');
  assert.equal(await page.getByLabel('自动下载目录').getAttribute('placeholder'), '留空仅手动下载');

  const start = page.getByRole('button', { name: '启动设备' });
  await server.fill(` ${origin}/ `);
  await page.getByLabel('设备密钥').fill(KEY.slice(1));
  assert.equal(await start.isDisabled(), true);
  await page.getByLabel('设备密钥').fill(KEY);
  assert.equal(await start.isDisabled(), false);
  await page.getByLabel('自动下载目录').fill(' 电影/新 ');
  await start.click();
  assert.equal(await start.isDisabled(), true);
  assert.deepEqual(await calls(page, 'manage_device'), [
    { server: ` ${origin}/ `, key: KEY, auto: ' 电影/新 ', start: true },
  ]);

  await answer(page, 'device_running', { value: true });
  await release(page, 'manage_device', { value: '已启动，连接状态请在远程空间查看。下载位置 /data/downloads/ab' });
  const stop = page.getByRole('button', { name: '停止设备' });
  await stop.waitFor();
  assert.equal(
    await page.getByRole('status').innerText(),
    '已启动，连接状态请在远程空间查看。下载位置 /data/downloads/ab',
  );
  assert.equal(await server.isDisabled(), true);
  assert.equal(await page.getByLabel('设备密钥').count(), 0);

  // Stopping sends start false; the key was emptied after the start.
  await stop.click();
  await release(page, 'manage_device', { error: '未能启动内置设备，请检查安装包' });
  await page.getByRole('status').filter({ hasText: '未能启动内置设备，请检查安装包' }).waitFor();
  assert.equal(await stop.isEnabled(), true);
  await stop.click();
  await release(page, 'manage_device', { error: { kind: 'invalid_args' } });
  await page.getByRole('status').filter({ hasText: '操作失败，请重试' }).waitFor();
  await stop.click();
  await answer(page, 'device_running', { value: false });
  await release(page, 'manage_device', { value: '本机设备已停止' });
  await start.waitFor();
  assert.deepEqual(
    (await calls(page, 'manage_device')).slice(1).map((c) => [c.key, c.start]),
    [
      ['', false],
      ['', false],
      ['', false],
    ],
  );
  assert.equal(await page.getByLabel('设备密钥').inputValue(), '');
  assert.equal(await page.getByLabel('自动下载目录').inputValue(), ' 电影/新 ');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a poll sent before a start or stop finished does not undo it; one sent after it still counts', async () => {
  for (const [before, press, done] of [
    [false, '启动设备', '停止设备'],
    [true, '停止设备', '启动设备'],
  ]) {
    const page = await openSettings(
      env,
      { device_running: [{ value: before }, { hold: true }, { value: before }], manage_device: { hold: true } },
      { ...DEVICE, paused: true },
    );
    await frame(page);
    const button = page.locator('.market .primary');
    await page.getByRole('button', { name: press }).waitFor();
    if (!before) await page.getByLabel('设备密钥').fill(KEY);
    await button.focus();
    await button.press('Enter');
    // The second poll goes out while the command runs and is answered after it.
    await page.clock.runFor(3000);
    assert.equal((await calls(page, 'device_running')).length, 2);
    await release(page, 'manage_device', { value: '好' });
    await page.getByRole('button', { name: done }).waitFor();
    await release(page, 'device_running', { value: before });
    await frame(page);
    assert.equal(await button.innerText(), done, `${press}: after a late answer`);
    assert.notEqual(await page.evaluate(() => document.activeElement?.tagName), 'BODY', `${press}: the focus`);
    // The next poll was sent after the change: what it says shows.
    await page.clock.runFor(3000);
    await page.getByRole('button', { name: press }).waitFor();
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});
