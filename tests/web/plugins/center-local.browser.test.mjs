// The Plugin center and the plugin pages in local mode, as the desktop
// program hosts the page (the shell's bridge recorded).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  FULL,
  alertText,
  cardNames,
  confirmDialog,
  importFile,
  openCenter,
  openLocal,
  sidebarNames,
  storageFull,
  storedPlugin,
  storedStore,
  usePlugins,
} from './center.mjs';
import { makePublisher, manifest, sign } from './packages.mjs';

const env = usePlugins();
const alice = makePublisher();
const TEST_NOTE = sign(alice, manifest('note'));

const button = (page, name) => page.getByRole('button', { name, exact: true });
const go = (page, name) => page.locator('aside').getByRole('button', { name, exact: true }).click();

async function install(page, name) {
  await button(page, `安装 · ${name}`).click();
  await page.locator('dialog h2').waitFor();
  await confirmDialog(page);
  await page.locator('dialog').waitFor({ state: 'detached' });
}

test('built-in plugins: market, install, use, revoke and grant, uninstall', async () => {
  const page = await openLocal(env);
  // Remote-only views stay out of the local market.
  assert.deepEqual(await cardNames(page), ['随手记', '计数器', '乘法计算器']);
  assert.deepEqual(await page.locator('.module-row button').allInnerTexts(), ['停用 · 文件同步', '停用 · 按键重映射']);

  await button(page, '安装 · 随手记').click();
  const dialog = page.locator('dialog');
  assert.equal(await dialog.locator('h2').innerText(), '安装或升级 · 随手记');
  const text = await dialog.innerText();
  assert.match(text, /org\.torvane\.notes · v1\.0\.0/);
  assert.match(text, /签名有效。请与发布者核对 SHA-256 指纹，签名本身不能证明作者身份。/);
  assert.match(text, /\b[0-9a-f]{64}\b/);
  assert.match(text, /读写此插件在本机的私有数据/);
  await confirmDialog(page);
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await button(page, '已安装 · 随手记').isDisabled(), true);
  assert.match(await page.locator('.market article').first().innerText(), /v1\.0\.0 · 已启用/);

  // The note is kept across a reload.
  await go(page, '随手记');
  assert.equal(await page.locator('h1').innerText(), '随手记');
  await page.getByLabel('笔记内容').fill('灵感');
  assert.equal((await storedPlugin(page, 'org.torvane.notes')).data, '灵感');
  await page.reload();
  await go(page, '随手记');
  assert.equal(await page.getByLabel('笔记内容').inputValue(), '灵感');

  // Revoked: only the notice, the text kept; granted again: the text.
  await openCenter(page);
  await button(page, '撤销 · 随手记').click();
  assert.match(await page.locator('.market article').first().textContent(), /读写此插件在本机的私有数据 · 未授权/);
  await go(page, '随手记');
  assert.equal(await page.locator('.content').innerText(), '权限已撤销，请在插件中心重新授权。');
  await openCenter(page);
  await button(page, '授权 · 随手记').click();
  await go(page, '随手记');
  assert.equal(await page.getByLabel('笔记内容').inputValue(), '灵感');

  // The counter from empty data.
  await openCenter(page);
  await install(page, '计数器');
  await go(page, '计数器');
  const value = page.locator('.extension output');
  assert.equal(await value.innerText(), '0');
  await button(page, '加一').click();
  assert.equal(await value.innerText(), '1');
  assert.equal((await storedPlugin(page, 'org.torvane.counter')).data, '1');

  // Uninstalling drops the data: installed again, the counter starts empty.
  await openCenter(page);
  await button(page, '卸载 · 计数器').click();
  assert.equal(await page.locator('dialog h2').innerText(), '卸载 · 计数器');
  assert.match(await page.locator('dialog').innerText(), /卸载后将清除此插件在本空间保存的数据和旧版本。/);
  await confirmDialog(page);
  assert.equal(await storedPlugin(page, 'org.torvane.counter'), undefined);
  assert.equal((await sidebarNames(page)).includes('计数器'), false);
  await install(page, '计数器');
  await go(page, '计数器');
  await button(page, '减一').click();
  assert.equal(await value.innerText(), '-1');
  assert.equal((await storedPlugin(page, 'org.torvane.counter')).data, '-1');

  // The calculator: 32-bit arguments, a signed 32-bit result.
  await openCenter(page);
  await install(page, '乘法计算器');
  await go(page, '乘法计算器');
  assert.equal(await value.innerText(), '6');
  for (const [a, b, want] of [
    ['65536', '65536', '0'],
    ['-7', '6', '-42'],
    ['2.9', '3', '6'],
    ['4294967297', '5', '5'],
    ['', '5', '0'],
    ['65535', '65535', '-131071'],
  ]) {
    await page.getByLabel('参数一').fill(a);
    await page.getByLabel('参数二').fill(b);
    assert.equal(await value.innerText(), want, `${a} × ${b}`);
  }

  // Switched off: gone from the sidebar, the page shows nothing of it.
  await openCenter(page);
  await button(page, '停用 · 随手记').click();
  assert.deepEqual(
    (await sidebarNames(page)).filter((n) => n.length <= 5 && /随手记|计数器|乘法/.test(n)),
    ['计数器', '乘法计算器'],
  );
  assert.deepEqual(page.errors, []);
});

test('imports: remote-only views, size, signatures, taken names and a full storage', async () => {
  const page = await openLocal(env);
  const bob = makePublisher();
  await importFile(page, sign(bob, manifest('device')));
  assert.equal(await alertText(page), '请在远程空间安装此插件');
  await importFile(page, ' '.repeat(100_001));
  assert.equal(await alertText(page), '插件包过大');
  await importFile(page, { ...TEST_NOTE, signature: sign(bob, manifest('note')).signature });
  assert.equal(await alertText(page), '插件签名无效');
  await importFile(page, '{"payload":');
  assert.ok((await alertText(page)).length > 0);
  assert.equal(await page.locator('dialog').count(), 0);

  // A name that a built-in page or another plugin has.
  for (const [name, id] of [
    ['设置', 'org.example.settings'],
    ['PikPak', 'org.example.cloud'],
  ]) {
    await importFile(page, sign(bob, manifest('note', { name, id })));
    await confirmDialog(page);
    assert.equal(await alertText(page), '名称已被占用');
    assert.equal(await page.locator('dialog').count(), 0);
  }

  // A full storage: the message line says so, the dialog stays open.
  await importFile(page, TEST_NOTE);
  await storageFull(page, true);
  await confirmDialog(page);
  assert.equal(await page.locator('.notice').innerText(), FULL);
  assert.equal(await page.locator('dialog').count(), 1);
  assert.equal(await storedStore(page), null);
  await storageFull(page, false);
  await confirmDialog(page);
  await page.locator('dialog').waitFor({ state: 'detached' });
  assert.ok(await storedPlugin(page, 'org.example.note'));

  await importFile(page, sign(bob, manifest('note', { id: 'org.example.twin' })));
  await confirmDialog(page);
  assert.equal(await alertText(page), '名称已被占用');
  // An upgrade may keep its own name; another publisher may not upgrade.
  await importFile(page, sign(alice, manifest('note', { version: '1.0.1' })));
  await confirmDialog(page);
  assert.equal(await page.locator('[role="alert"]').count(), 0);
  await importFile(page, sign(bob, manifest('note', { version: '2.0.0' })));
  await confirmDialog(page);
  assert.equal(await alertText(page), '发布者或插件标识发生变化');
});

test('a publisher key the browser refuses without a word, and envelope keys that only join like the right ones', async () => {
  const page = await openLocal(env);
  // Chromium refuses a key that is no EC key at all with an empty message.
  const refusedKey = { ...TEST_NOTE, publisher: Buffer.from('not a key').toString('base64') };

  // The registry's failure shows, over the market of the last registry read.
  env.registry.set('/first.json', {
    body: [sign(alice, manifest('note', { id: 'org.example.first', name: '第一个' }))],
  });
  env.registry.set('/refused-key.json', { body: [sign(alice, manifest('counter')), refusedKey] });
  await page.locator('summary', { hasText: '切换注册表' }).click();
  await page.getByLabel('注册表地址').fill(env.registry.url('/first.json'));
  await button(page, '读取市场').click();
  await button(page, '安装 · 第一个').waitFor();
  await page.getByLabel('注册表地址').fill(env.registry.url('/refused-key.json'));
  await button(page, '读取市场').click();
  await page.locator('.market [role="alert"]').waitFor();
  assert.equal(await alertText(page), '无效插件包');
  assert.deepEqual(await cardNames(page), ['第一个']);

  const cases = [
    [refusedKey, '无效插件包'],
    [{ 'payload,publisher': TEST_NOTE.payload, signature: TEST_NOTE.signature }, '插件封装无效'],
    [{ payload: TEST_NOTE.payload, 'publisher,signature': TEST_NOTE.signature }, '插件封装无效'],
  ];
  for (const [envelope, text] of cases) {
    await importFile(page, envelope);
    assert.equal(await alertText(page), text, Object.keys(envelope).join(' | '));
  }
  assert.equal(await page.locator('dialog').count(), 0);
});

test('a registry on HTTPS: upgrade, rollback and back to the built-in market', async () => {
  const page = await openLocal(env);
  await importFile(page, TEST_NOTE);
  await confirmDialog(page);
  await page.locator('dialog').waitFor({ state: 'detached' });
  await go(page, 'Test note');
  await page.getByLabel('笔记内容').fill('旧版本的数据');
  await openCenter(page);
  await button(page, '撤销 · Test note').click();
  await button(page, '停用 · Test note').click();

  env.registry.set('/plugins.json', {
    body: [
      sign(alice, manifest('note', { version: '1.0.1', description: '新版本' })),
      sign(alice, manifest('calculator')),
    ],
  });
  await page.locator('summary', { hasText: '切换注册表' }).click();
  const read = button(page, '读取市场');
  assert.equal(await read.isDisabled(), true);
  await page.getByLabel('注册表地址').fill(env.registry.url('/plugins.json'));
  await read.click();
  await button(page, '升级 · Test note').waitFor();
  assert.deepEqual(await cardNames(page), ['Test note', 'Test calculator']);
  await button(page, '升级 · Test note').click();
  await confirmDialog(page);
  await page.locator('dialog').waitFor({ state: 'detached' });

  // The upgrade switched the plugin on, granted again and kept the data.
  const row = page.locator('.market > article').first();
  assert.match(await row.textContent(), /v1\.0\.1 · 已启用/);
  assert.match(await row.textContent(), /已授权/);
  assert.equal((await storedPlugin(page, 'org.example.note')).data, '旧版本的数据');
  await button(page, '回滚至 1.0.0').click();
  assert.match(await row.textContent(), /v1\.0\.0 · 已启用/);
  assert.equal(await button(page, '回滚至 1.0.0').count(), 0);
  assert.equal((await storedPlugin(page, 'org.example.note')).previous, undefined);

  // A registry that cannot be read leaves the market as it was.
  await page.getByLabel('注册表地址').fill('http://127.0.0.1/plugins.json');
  await read.click();
  assert.equal(await alertText(page), '请填写 HTTPS 注册表地址');
  assert.deepEqual(await cardNames(page), ['Test note', 'Test calculator']);
  await button(page, '恢复内置市场').click();
  await page.locator('.catalog article h2', { hasText: '随手记' }).waitFor();
  assert.deepEqual(await cardNames(page), ['随手记', '计数器', '乘法计算器']);
  assert.equal(await page.locator('[role="alert"]').count(), 0);
});

test('50 plugins: a 51st is refused, an upgrade still works', async () => {
  const plugins = Array.from({ length: 50 }, (_, i) => ({
    current: { source: sign(alice, manifest('note', { id: `org.example.n${i}`, name: `笔记 ${i}` })) },
    grants: ['storage'],
    enabled: true,
    data: '',
  }));
  const page = await openLocal(env, { seed: { off: [], plugins } });
  assert.equal(await page.locator('.market > article').count(), 50);
  await button(page, '安装 · 随手记').click();
  await confirmDialog(page);
  assert.equal(await alertText(page), '最多安装 50 个插件');
  assert.equal(await page.locator('dialog').count(), 0);
  await importFile(page, sign(alice, manifest('note', { id: 'org.example.n7', name: '笔记 7', version: '1.1.0' })));
  await confirmDialog(page);
  await page.locator('dialog').waitFor({ state: 'detached' });
  assert.match(await page.locator('.market > article').nth(7).innerText(), /v1\.1\.0/);
  assert.equal((await storedStore(page)).plugins.length, 50);

  // Search narrows the installed list, the market and the module rows.
  await page.getByLabel('搜索插件').fill(' 笔记 7 ');
  assert.equal(await page.locator('.market > article').count(), 1);
  assert.equal(await page.locator('.catalog').innerText(), '');
  assert.equal(await page.getByText('没有匹配的插件').count(), 1);
  assert.equal(await page.locator('.module-row').count(), 0);
  await page.getByLabel('搜索插件').fill('TORVANE.MULTI');
  assert.deepEqual(await cardNames(page), ['乘法计算器']);
});

test('the key-remapping module: switched off through the desktop program when a rule is on', async () => {
  const page = await openLocal(env);
  const answer = (command, value) =>
    page.evaluate(
      ([c, v]) => {
        window.__answers[c] = v;
      },
      [command, value],
    );
  const calls = (command) =>
    page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);
  const rules = [
    { from: 'Ctrl+Alt+A', to: 'Win+Shift+S', enabled: true },
    { from: 'Ctrl+Alt+B', to: 'Ctrl+C', enabled: false },
  ];

  // No rule on: only the store changes.
  await answer('read_shortcuts', { value: { rules: [{ ...rules[1] }], error: '' } });
  await button(page, '停用 · 按键重映射').click();
  await button(page, '启用 · 按键重映射').waitFor();
  assert.deepEqual((await storedStore(page)).off, ['按键重映射']);
  assert.deepEqual(await calls('save_shortcuts'), []);
  await button(page, '启用 · 按键重映射').click();
  assert.deepEqual((await storedStore(page)).off, []);

  // A rule on: every rule goes back switched off; a refusal keeps the switch.
  await answer('read_shortcuts', { value: { rules, error: '' } });
  await answer('save_shortcuts', { error: '已取消，原配置保持不变' });
  await button(page, '停用 · 按键重映射').click();
  await page.locator('[role="alert"]').waitFor();
  assert.equal(await alertText(page), '已取消，原配置保持不变');
  assert.deepEqual(await calls('save_shortcuts'), [{ rules: rules.map((r) => ({ ...r, enabled: false })) }]);
  assert.equal(await button(page, '停用 · 按键重映射').count(), 1);
  assert.deepEqual((await storedStore(page)).off, []);

  // Rules of another shape count as a failed read: nothing is saved, the switch stays.
  await answer('read_shortcuts', { value: { rules: 'Ctrl+Alt+A', error: '' } });
  await button(page, '停用 · 按键重映射').click();
  await page.locator('[role="alert"]', { hasText: '操作失败，请重试' }).waitFor();
  assert.equal((await calls('save_shortcuts')).length, 1);
  assert.deepEqual((await storedStore(page)).off, []);
  await answer('read_shortcuts', { value: { rules, error: '' } });

  await answer('save_shortcuts', {});
  await button(page, '停用 · 按键重映射').click();
  await button(page, '启用 · 按键重映射').waitFor();
  assert.deepEqual((await storedStore(page)).off, ['按键重映射']);
});

test('a change made in another tab is read before the next change', async () => {
  const first = await openLocal(env);
  const second = await first.context().newPage();
  await second.goto(first.url());
  await openCenter(second);
  await install(first, '随手记');
  await second.locator('.market > article', { hasText: '随手记' }).waitFor();
  await install(second, '计数器');
  const ids = (await storedStore(second)).plugins.map(
    (p) => JSON.parse(Buffer.from(p.current.source.payload, 'base64')).id,
  );
  assert.deepEqual(ids, ['org.torvane.notes', 'org.torvane.counter']);
  await first.locator('aside').getByRole('button', { name: '计数器', exact: true }).waitFor();
});
