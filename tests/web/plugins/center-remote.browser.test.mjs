// The Plugin center and the two space-data plugins in remote mode, against
// the fake space.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, signIn, useSpace } from '../browser/support.mjs';
import { REMOTE_KEY, cardNames, confirmDialog, importFile, openCenter, storedStore } from './center.mjs';
import { makePublisher, manifest, sign } from './packages.mjs';

const env = useSpace();
const button = (page, name) => page.getByRole('button', { name, exact: true });
const go = (page, name) => page.locator('aside').getByRole('button', { name, exact: true }).click();

async function install(page, name) {
  await button(page, `安装 · ${name}`).click();
  await confirmDialog(page);
  await page.locator('dialog').waitFor({ state: 'detached' });
}

test("the device and records plugins show the space's data", async () => {
  await env.space.run('api.records', { rows: [1, 2, 3].map((id) => ({ id, dataset: '日记', created: '', data: {} })) });
  await env.space.run('api.state', { state: null });
  const page = await openPage(env, '/');
  await signIn(page);
  await openCenter(page);
  assert.deepEqual(await cardNames(page), ['随手记', '计数器', '乘法计算器', '设备概况', '导入统计']);
  assert.deepEqual(await page.locator('.module-row button').allInnerTexts(), [
    '停用 · PikPak',
    '停用 · 本地文件',
    '停用 · 下载任务',
    '停用 · 数据看板',
    '停用 · 文件同步',
  ]);
  await install(page, '设备概况');
  await install(page, '导入统计');
  assert.equal((await storedStore(page, REMOTE_KEY)).plugins.length, 2);

  const value = page.locator('.extension output');
  await go(page, '导入统计');
  await page.getByText('3 条记录').waitFor();
  await go(page, '设备概况');
  assert.equal(await value.innerText(), '设备未连接');
  await env.space.run('api.state', {
    state: {
      auto: '',
      warning: '',
      cloud: {},
      local: [],
      tasks: {
        'a.bin': { Path: 'a.bin', Size: 1, Status: '完成', Done: 1 },
        'b.bin': { Path: 'b.bin', Size: 2, Status: '下载中', Done: 1 },
      },
    },
  });
  try {
    await page.getByText('设备在线 · 2 个任务').waitFor({ timeout: 20000 });
  } finally {
    await env.space.run('api.state', { state: null });
  }

  // The records board switched off: the plugin says so.
  await openCenter(page);
  await button(page, '停用 · 数据看板').click();
  await go(page, '导入统计');
  assert.equal(await value.innerText(), '数据看板已停用');

  // Remote mode imports device and records plugins too.
  await openCenter(page);
  await importFile(page, sign(makePublisher(), manifest('device')));
  assert.equal(await page.locator('dialog h2').innerText(), '安装或升级 · Test device');
  assert.match(await page.locator('dialog').innerText(), /读取设备在线状态及任务数量/);
  assert.deepEqual(page.errors, []);
});

test('a stored rollback package of another publisher makes the whole store unreadable', async () => {
  const alice = makePublisher();
  const store = {
    off: ['PikPak'],
    plugins: [
      {
        current: { source: sign(alice, manifest('note', { version: '1.0.1' })) },
        previous: { source: sign(makePublisher(), manifest('note')) },
        grants: ['storage'],
        enabled: true,
        data: 'x',
      },
    ],
  };
  const page = await openPage(env, '/');
  await signIn(page);
  await page.evaluate(([k, t]) => localStorage.setItem(k, t), [REMOTE_KEY, JSON.stringify(store)]);
  await page.reload();
  await page.locator('.notice', { hasText: '无法读取插件配置，请检查存储和插件签名' }).waitFor();
  // The empty store is in use: every page is back, no plugin page.
  const names = await page
    .locator('aside nav button')
    .evaluateAll((all) => all.map((b) => b.getAttribute('aria-label')));
  assert.equal(names.includes('PikPak'), true);
  assert.equal(names.includes('Test note'), false);
});
