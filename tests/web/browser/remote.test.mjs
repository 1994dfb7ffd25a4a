// The page as a space server delivers it: start screen, Login screen, main frame.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createSpaceServer } from '../../fixtures/space-server/server.js';
import { ACCOUNT, openPage, screenshot, sidebar, signIn, useSpace } from './support.mjs';

const env = useSpace();

const REMOTE_SIDEBAR = [
  '[工作区]',
  '首页',
  'PikPak',
  '本地文件',
  '下载任务',
  '数据看板',
  '文件同步',
  '[管理]',
  '我的设备',
  '插件中心',
  '设置',
];

async function noChrome(page) {
  assert.equal(await page.locator('.window-controls').count(), 0);
  assert.equal(await page.locator('[data-torvane-drag]').count(), 0);
}

test('the start screen shows only the brand until the login check answers, then the Login screen', async () => {
  await env.space.run('session.answer', { hold: true });
  const since = env.space.log.entries.length;
  try {
    const page = await openPage(env, '/');
    await page.locator('.login .brand').waitFor();
    assert.equal(await page.locator('.login form').count(), 0);
    assert.equal(await page.locator('.login').innerText(), 'Torvane');
    await noChrome(page);

    await env.space.log.waitFor('api', { match: { path: '/api/records' }, since });
    await env.space.run('session.release');
    await page.getByRole('heading', { name: '登录个人空间' }).waitFor();
    assert.equal(await page.title(), 'Torvane · 个人空间');
    assert.equal(await page.locator('[role=alert]').textContent(), '');
    await noChrome(page);
    // Only the login check went out: the records list, as the board is visible.
    const asked = env.space.log.entries
      .slice(since)
      .filter((e) => e.event === 'api')
      .map((e) => e.path);
    assert.deepEqual(asked, ['/api/records']);
    await screenshot(page, 'login');
    assert.deepEqual(page.errors, []);
  } finally {
    await env.space.run('session.release');
    await env.space.run('session.answer', {});
  }
});

test('a server that cannot answer the login check leaves the Login screen with a notice', async () => {
  await env.space.run('session.answer', { status: 503 });
  try {
    const page = await openPage(env, '/');
    await page.getByRole('alert').filter({ hasText: '无法读取数据，请检查服务器连接' }).waitFor();
    await page.getByPlaceholder('用户名').waitFor();
  } finally {
    await env.space.run('session.answer', {});
  }
});

test('a refused login shows the server text; a good one opens the main frame', async () => {
  const page = await openPage(env, '/');
  await page.getByPlaceholder('用户名').fill('ada');
  await page.getByPlaceholder('密码').fill('wrong');
  await page.getByRole('button', { name: '登录' }).click();
  await page.getByRole('alert').filter({ hasText: '用户名或密码错误' }).waitFor();
  const login = env.space.log.entries.findLast((e) => e.path === '/api/login');
  assert.equal(login.username, 'ada');

  await signIn(page);
  assert.deepEqual(await sidebar(page), REMOTE_SIDEBAR);
  assert.equal(await page.locator('h1').innerText(), '空间概览');
  // Without a paired device the state read fails soon after the login.
  assert.match(await page.locator('.bar > span').innerText(), /^下载设备 (连接中|未连接)$/);
  assert.equal(await page.locator('.bar .online').count(), 0);
  assert.equal(await page.locator('[aria-current="page"]').getAttribute('aria-label'), '首页');
  await noChrome(page);

  // The title follows the page; the Records board's own line and empty state show.
  await page.locator('aside').getByRole('button', { name: '数据看板' }).click();
  assert.equal(await page.locator('h1').innerText(), '数据看板');
  assert.equal(await page.locator('[aria-current="page"]').getAttribute('aria-label'), '数据看板');
  await page.getByText('AI 导入 · 最近 100 条记录').waitFor();
  await page.getByText('还没有导入数据').waitFor();
  await screenshot(page, 'main-remote');
  assert.deepEqual(page.errors, []);
});

test('a refused login without a text still fills the alert', async () => {
  const page = await openPage(env, '/');
  for (const [status, text] of [
    [401, ''],
    [500, ''],
    [503, '\r\n'],
  ]) {
    await env.space.run('api.script', { route: 'login', once: [{ status, text }] });
    await page.getByPlaceholder('用户名').fill('ada');
    await page.getByPlaceholder('密码').fill('wrong');
    await page.getByRole('button', { name: '登录' }).click();
    await page
      .getByRole('alert')
      .filter({ hasText: `请求失败（HTTP ${status}）` })
      .waitFor();
  }
  assert.deepEqual(page.errors, []);
});

test('signing out returns to the Login screen; the next login opens on the Home page', async () => {
  const page = await openPage(env, '/');
  await signIn(page);
  await page.locator('aside').getByRole('button', { name: 'PikPak' }).click();
  await page.getByRole('button', { name: '切换外观' }).click();
  assert.equal(await page.locator('h1').innerText(), '设置');
  // An invitation is offered only on https.
  assert.equal(await page.getByRole('button', { name: '分享空间邀请' }).count(), 0);
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('heading', { name: '登录个人空间' }).waitFor();
  assert.ok(env.space.log.entries.some((e) => e.path === '/api/logout'));

  await signIn(page);
  assert.equal(await page.locator('h1').innerText(), '空间概览');
  assert.equal(await page.locator('[aria-current="page"]').getAttribute('aria-label'), '首页');
});

test('"本地空间" loads the page again in local mode', async () => {
  const page = await openPage(env, '/');
  await page.getByRole('button', { name: '本地空间' }).click();
  await page.locator('main').waitFor();
  assert.equal(new URL(page.url()).search, '?local=1');
  assert.equal(await page.locator('h1').innerText(), '本地空间');
});

test('a remote page on https offers the invitation to its own space; local mode does not', async () => {
  const tls = await createSpaceServer({ tls: true, pageDir: process.env.TORVANE_WEB_DIST });
  try {
    await tls.run('session.account', ACCOUNT);
    const page = await openPage(env, '/', { origin: tls.origin });
    await signIn(page);
    await page.getByRole('button', { name: '切换外观' }).click();
    await page.getByRole('button', { name: '分享空间邀请' }).click();
    const dialog = page.locator('dialog[open]');
    await dialog.getByRole('heading', { name: '分享空间' }).waitFor();
    assert.equal(await dialog.locator('small').first().innerText(), tls.origin);
    assert.equal(await dialog.locator('strong').first().innerText(), new URL(tls.origin).host);
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);

    const local = await openPage(env, '/?local=1', { origin: tls.origin });
    await local.locator('aside').getByRole('button', { name: '设置', exact: true }).click();
    await local.getByRole('button', { name: '连接服务' }).waitFor();
    assert.equal(await local.getByRole('button', { name: '分享空间邀请' }).count(), 0);
  } finally {
    await tls.close();
  }
});
