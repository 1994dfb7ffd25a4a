// "/?local=1" in a browser: local mode without the desktop shell.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, sidebar, useSpace } from './support.mjs';

const env = useSpace();

const storeText = (text) => ({
  script: (t) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('torvane.v1.local', t);
      sessionStorage.setItem('seeded', '1');
    }
  },
  arg: text,
});

test('local mode opens the main frame at once, with local pages only and no window chrome', async () => {
  const since = env.space.log.entries.length;
  const page = await openPage(env, '/?local=1');
  await page.locator('main').waitFor();
  assert.deepEqual(await sidebar(page), ['[工作区]', '首页', '文件同步', '[管理]', '我的设备', '插件中心', '设置']);
  assert.equal(await page.locator('h1').innerText(), '本地空间');
  assert.equal(await page.locator('.bar > span').innerText(), '本地模式');
  assert.equal(await page.locator('.window-controls').count(), 0);
  assert.equal(await page.locator('[data-torvane-drag]').count(), 0);
  assert.equal(env.space.log.entries.slice(since).filter((e) => e.event === 'api').length, 0);

  for (const name of ['文件同步', '我的设备', '插件中心', '设置', '首页']) {
    await page.locator('aside').getByRole('button', { name, exact: true }).click();
    assert.equal(await page.locator('h1').innerText(), name === '首页' ? '本地空间' : name);
    assert.equal(await page.locator('[aria-current="page"]').getAttribute('aria-label'), name);
  }
  await screenshot(page, 'main-local');
  assert.deepEqual(page.errors, []);
});

test('switched-off pages leave the sidebar; core pages stay whatever the store says', async () => {
  const page = await openPage(env, '/?local=1', {
    init: storeText('{"off":["文件同步","设置","我的设备"],"plugins":[]}'),
  });
  await page.locator('main').waitFor();
  assert.deepEqual(await sidebar(page), ['[工作区]', '首页', '[管理]', '我的设备', '插件中心', '设置']);
  assert.equal(await page.locator('.notice').count(), 0);
});

test('an unreadable plugin store leaves the defaults and says so on the message line', async () => {
  const page = await openPage(env, '/?local=1', { init: storeText('{"off":"文件同步","plugins":[]}') });
  const notice = page.locator('.notice');
  await notice.waitFor();
  assert.equal(await notice.innerText(), '无法读取插件配置，请检查存储和插件签名');
  assert.deepEqual(await sidebar(page), ['[工作区]', '首页', '文件同步', '[管理]', '我的设备', '插件中心', '设置']);
  await notice.click();
  assert.equal(await notice.count(), 0);

  // Navigating clears the message too.
  await page.reload();
  await notice.waitFor();
  await page.locator('aside').getByRole('button', { name: '设置', exact: true }).click();
  assert.equal(await notice.count(), 0);
});

test('"连接服务" outside the desktop program loads the space page', async () => {
  const page = await openPage(env, '/?local=1');
  await page.locator('aside').getByRole('button', { name: '设置', exact: true }).click();
  assert.equal(await page.getByRole('button', { name: '退出登录' }).count(), 0);
  await page.getByRole('button', { name: '连接服务' }).click();
  await page.getByRole('heading', { name: '登录个人空间' }).waitFor();
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/');
});
