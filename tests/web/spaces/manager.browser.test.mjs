import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UNREACHABLE, alertText, calls, effectsRun, openPage, stored, useSpaces } from './harness.mjs';

const env = useSpaces();
const info = (answer) => env.space.run('workspace.info', answer);

async function fillForm(page, { address, name = '', pair = false }) {
  await page.getByLabel('服务地址').fill(address);
  await page.getByLabel('空间名称').fill(name);
  if (pair) await page.getByLabel('登录后自动配对此电脑').check();
}

test('connect from the form opens the window with pairing and saves the space as last', async () => {
  await info({ kind: 'ok', pairing: 1 });
  const page = await openPage(env);
  const form = page.locator('.space-form');
  await form.getByText('连接自托管服务器，或直接使用下方本地工具。').waitFor();
  assert.equal(await form.getByRole('button', { name: '取消' }).count(), 0);

  const origin = env.space.origin;
  await fillForm(page, { address: `${origin.toUpperCase()}/`, name: ' 家 ', pair: true });
  await page.getByText('仅对可信服务器开启。').waitFor();
  await page.getByRole('button', { name: '连接' }).click();
  await form.waitFor({ state: 'detached' });

  assert.deepEqual(await calls(page, 'open_workspace'), [{ server: origin, pair: true }]);
  assert.deepEqual(await stored(page), { spaces: [{ origin, name: '家', pair: true }], last: origin, resume: true });
  const row = page.locator('.space-row');
  assert.equal(await row.innerText(), `家\n${origin}\n上次使用 · 自动配对\n打开`);
  await page.getByLabel('启动时打开上次使用的空间').waitFor();
  const probe = (await env.space.run('log')).entries.filter((e) => e.event === 'workspace-info').at(-1);
  assert.equal(probe.referer, null);
  assert.equal(probe.origin, `http://localhost:${env.pageServer.port}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('each failed probe or command shows its text with a retry, and saves nothing', async () => {
  const page = await openPage(env);
  const origin = env.space.origin;
  const cases = [
    // [fixture answer, pair, open_workspace answer, expected text (the name stands for itself)]
    [{ kind: 'status', status: 404 }, false, null, '无法识别 Torvane 服务'],
    [{ kind: 'status', status: 500 }, false, null, '无法识别 Torvane 服务'],
    [{ kind: 'other' }, false, null, '此地址不是 Torvane 服务'],
    [{ kind: 'ok', pairing: true }, true, null, '此服务器尚未支持自动配对'],
    [{ kind: 'ok', pairing: '1' }, true, null, '此服务器尚未支持自动配对'],
    [{ kind: 'redirect' }, false, null, `s5 ${UNREACHABLE}`],
    [{ kind: 'no-cors' }, false, null, `s6 ${UNREACHABLE}`],
    [{ kind: 'text' }, false, null, /JSON/],
    [{ kind: 'ok' }, false, { error: '窗口创建失败' }, '窗口创建失败'],
    [{ kind: 'ok' }, false, { error: { kind: 'permission' } }, '操作失败，请重试'],
  ];
  for (const [i, [answer, pair, command, want]] of cases.entries()) {
    await info(answer);
    await page.evaluate((a) => {
      window.__answers.open_workspace = a ?? {};
    }, command);
    await fillForm(page, { address: origin, name: `s${i}`, pair });
    await page.getByRole('button', { name: '连接' }).click();
    const alert = page.locator('.spaces [role="alert"]');
    await alert.filter({ hasText: want }).waitFor();
    const text = await alertText(page);
    assert.ok(
      typeof want === 'string' ? text === `${want}重试连接` : want.test(text) && !text.includes(UNREACHABLE),
      `${JSON.stringify(answer)}: ${text}`,
    );
    assert.equal(await stored(page), null);
  }
  assert.equal((await calls(page, 'open_workspace')).length, 2);
  await page.context().close();
});

test('the probe has 6 s, then the retry connects; a slow window is not cut off', async () => {
  const page = await openPage(env, { clock: true });
  const origin = env.space.origin;
  await info({ kind: 'hang' });
  await fillForm(page, { address: origin, name: '慢' });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.getByRole('button', { name: '连接' }).click();
  const status = page.locator('.spaces [role="status"]');
  assert.equal(await status.textContent(), `正在连接${origin}留在本地`);
  assert.equal(await page.getByLabel('服务地址').isDisabled(), true);
  await page.clock.runFor(5990);
  assert.equal(await page.locator('.spaces [role="alert"]').count(), 0);
  await page.clock.runFor(20);
  // Far less than the 6 s a real clock would need.
  await page.locator('.spaces [role="alert"]').waitFor({ timeout: 2000 });
  assert.equal(await alertText(page), `慢 ${UNREACHABLE}重试连接`);
  assert.equal(await status.count(), 0);

  // The retry probes again; the command after it may take as long as it takes.
  await info({ kind: 'ok' });
  await page.evaluate(() => {
    window.__answers.open_workspace = { hold: true };
  });
  await page.getByRole('button', { name: '重试连接' }).click();
  await page.waitForFunction(() => window.__release);
  await page.clock.runFor(60_000);
  assert.equal(await status.count(), 1);
  assert.equal(await page.locator('.spaces [role="alert"]').count(), 0);
  await page.evaluate(() => window.__release());
  await status.waitFor({ state: 'detached' });
  assert.deepEqual((await stored(page)).spaces, [{ origin, name: '慢', pair: false }]);
  await page.context().close();
});

const saved = (origin, extra = {}) => ({ origin, name: 'home', pair: false, ...extra });

test('"留在本地" and an arriving invitation end a connect without a word', async () => {
  const origin = env.space.origin;
  const page = await openPage(env, { stored: { spaces: [saved(origin)], last: '', resume: true }, clock: true });
  await info({ kind: 'hang' });
  await page.getByRole('button', { name: '打开 home' }).click();
  await page.getByRole('button', { name: '留在本地' }).click();
  assert.equal(await page.locator('.spaces [role="status"]').count(), 0);
  assert.equal(await page.locator('.spaces [role="alert"]').count(), 0);
  assert.equal(await page.getByRole('button', { name: '打开 home' }).isEnabled(), true);

  await page.getByRole('button', { name: '打开 home' }).click();
  await page.locator('.spaces [role="status"]').waitFor();
  await page.evaluate(() =>
    window.__emit('deep-link://new-url', [
      'https://x.example/',
      'torvane://join?server=https%3A%2F%2Finvited.example&name=%E9%82%80%E8%AF%B7',
    ]),
  );
  await page.getByText('请先核对邀请来源和服务器域名，确认后再连接。').waitFor();
  assert.equal(await page.getByLabel('服务地址').inputValue(), 'https://invited.example');
  assert.equal(await page.getByLabel('空间名称').inputValue(), '邀请');
  assert.equal(await page.getByLabel('登录后自动配对此电脑').isChecked(), false);
  assert.equal(await page.getByLabel('服务地址').isEditable(), true);
  assert.equal(await page.locator('.spaces [role="status"]').count(), 0);
  // Waiting out the old probe's limit shows nothing either.
  await page.clock.runFor(7000);
  assert.equal(await page.locator('.spaces [role="alert"]').count(), 0);
  assert.deepEqual(await calls(page, 'open_workspace'), []);
  assert.equal((await stored(page)).last, '');

  // A link that only looks like one opens an empty form with the reason.
  await page.evaluate(() => window.__emit('deep-link://new-url', ['torvane://join?server=https%3A%2F%2Fa.example#x']));
  await page.locator('.spaces [role="alert"]').filter({ hasText: '邀请链接格式无效' }).waitFor();
  assert.equal(await page.getByLabel('服务地址').inputValue(), '');
  await page.context().close();
});

test('auto-resume: once per load, only with last and resume, and never over a start invitation', async () => {
  const origin = env.space.origin;
  await info({ kind: 'ok' });
  const list = { spaces: [saved(`https://other.example`), saved(origin, { pair: true })], last: origin, resume: true };

  const page = await openPage(env, { stored: list });
  await page.locator('.space-row').first().getByText('上次使用').waitFor();
  assert.deepEqual(await calls(page, 'open_workspace'), [{ server: origin, pair: true }]);
  // Leaving the Home page and coming back does not resume again.
  await page.locator('aside').getByRole('button', { name: '设置' }).click();
  await page.locator('aside').getByRole('button', { name: '首页' }).click();
  await page.locator('article.spaces').waitFor();
  // A resume shows its status until the window is open, so once the effects
  // have run either would be seen.
  await effectsRun(page);
  assert.equal(await page.locator('.spaces [role="status"]').count(), 0);
  assert.equal((await calls(page, 'open_workspace')).length, 1);
  await page.reload();
  await page.locator('.space-row').first().waitFor();
  await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'open_workspace').length === 1);
  await page.context().close();

  // During auto-resume every failure reads as the one sentence.
  await info({ kind: 'other' });
  const failing = await openPage(env, { stored: list });
  await failing.locator('.spaces [role="alert"]').waitFor();
  assert.equal(await alertText(failing), `home ${UNREACHABLE}重试连接`);
  await failing.context().close();

  await info({ kind: 'ok' });
  const invited = await openPage(env, {
    stored: list,
    startLinks: ['/usr/bin/TorvaneFenwold', 'torvane://join?server=https%3A%2F%2Fnew.example'],
  });
  await invited.getByText('请先核对邀请来源和服务器域名，确认后再连接。').waitFor();
  assert.equal(await invited.getByLabel('服务地址').inputValue(), 'https://new.example');
  assert.equal(await invited.getByLabel('空间名称').inputValue(), 'new.example');
  await effectsRun(invited);
  assert.equal(await invited.locator('.spaces [role="status"]').count(), 0);
  assert.deepEqual(await calls(invited, 'open_workspace'), []);
  await invited.context().close();

  for (const [options, why] of [
    [{ stored: { ...list, resume: false } }, 'resume off'],
    [{ stored: { ...list, last: '' } }, 'no last'],
    [{ stored: list, hosted: false }, 'not hosted'],
  ]) {
    const p = await openPage(env, options);
    await p.locator('.space-row').first().waitFor();
    await effectsRun(p);
    assert.equal(await p.locator('.spaces [role="status"]').count(), 0, why);
    if (options.hosted !== false) assert.deepEqual(await calls(p, 'open_workspace'), [], why);
    assert.equal(p.url().startsWith(`http`) && !p.url().startsWith(origin), true, why);
    await p.context().close();
  }
});

test('outside the desktop program a connect navigates and offers no pairing', async () => {
  const origin = env.space.origin;
  await info({ kind: 'ok' });
  for (const options of [{ hosted: false }, { userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile' }]) {
    const page = await openPage(env, options);
    assert.equal(await page.getByLabel('登录后自动配对此电脑').count(), 0);
    await fillForm(page, { address: origin, name: 'web' });
    await Promise.all([page.waitForURL(`${origin}/`), page.getByRole('button', { name: '连接' }).click()]);
    await page.context().close();
  }
});

test('saving: a known origin switches to editing, pairing off closes the window at once, the 33rd fails', async () => {
  const origin = env.space.origin;
  const others = Array.from({ length: 31 }, (_, i) => saved(`https://s${i}.example`, { name: `s${i}` }));
  const page = await openPage(env, {
    stored: { spaces: [saved(origin, { pair: true }), ...others], last: origin, resume: false },
  });
  await page.getByRole('button', { name: '添加空间' }).click();
  await fillForm(page, { address: `${origin}/`, name: 'again' });
  await page.getByRole('button', { name: '保存' }).click();
  await page.locator('.spaces [role="alert"]').filter({ hasText: '此地址已保存，请核对现有设置' }).waitFor();
  assert.equal(await page.getByLabel('空间名称').inputValue(), 'home');
  assert.equal(await page.getByLabel('服务地址').isEditable(), false);
  assert.equal(await page.getByLabel('登录后自动配对此电脑').isChecked(), true);

  await info({ kind: 'status', status: 404 });
  await page.getByLabel('登录后自动配对此电脑').uncheck();
  await page.getByRole('button', { name: '连接' }).click();
  await page.locator('.spaces [role="alert"]').filter({ hasText: '无法识别 Torvane 服务' }).waitFor();
  assert.deepEqual(await calls(page, 'close_workspace'), [{ server: origin }]);
  assert.deepEqual((await stored(page)).spaces[0], saved(origin));

  await page.getByRole('button', { name: '取消' }).click();
  await page.getByRole('button', { name: '添加空间' }).click();
  await fillForm(page, { address: 'https://s99.example', name: 'one too many' });
  await page.getByRole('button', { name: '保存' }).click();
  await page.locator('.spaces [role="alert"]').filter({ hasText: '最多保存 32 个空间' }).waitFor();
  assert.equal((await stored(page)).spaces.length, 32);

  for (const [address, name, text] of [
    ['https://s99.example/path', '', '请填写 HTTPS 服务根地址，不含账号、路径或参数'],
    ['https://localhost', '', '不支持此服务地址'],
    ['https://s99.example', 'a\u202eb', '名称请使用 48 字以内的普通文字'],
  ]) {
    await fillForm(page, { address, name });
    await page.getByRole('button', { name: '保存' }).click();
    await page.locator('.spaces [role="alert"]').filter({ hasText: text }).waitFor();
  }
  await page.context().close();
});

// Storage that will not take the spaces: a write that throws, as a browser
// over its quota does, one dropped without a word, or one that reads back
// but that the program says its full disk cannot keep, as its web view's.
function brokenStorage(kind) {
  if (kind === 'kept for now') {
    window.__answers.check_storage = { error: '本机存储空间不足，未保存更改' };
    return;
  }
  const real = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (key !== 'torvane.spaces.v1') return real.call(this, key, value);
    if (kind === 'throws') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  };
}

test('a save the storage does not keep shows the failure and leaves the list as it was', async () => {
  const origin = env.space.origin;
  const before = { spaces: [saved('https://kept.example', { name: 'kept' })], last: '', resume: true };
  for (const [kind, text] of [
    ['throws', 'The quota has been exceeded.'],
    ['drops', '本机存储空间不足，未保存更改'],
    ['kept for now', '本机存储空间不足，未保存更改'],
  ]) {
    const page = await openPage(env, { stored: before, init: [brokenStorage, kind] });
    await page.getByRole('button', { name: '添加空间' }).click();
    await fillForm(page, { address: origin, name: 'new' });
    await page.getByRole('button', { name: '保存' }).click();
    await page.locator('.spaces [role="alert"]').filter({ hasText: text }).waitFor();
    assert.deepEqual(await page.locator('.space-row strong').allInnerTexts(), ['kept'], kind);

    // A connect saves too: the space opens, and the failure still shows.
    // (A save that the program refuses afterwards has closed the form.)
    await info({ kind: 'ok', pairing: 1 });
    if ((await page.locator('.space-form').count()) === 0) {
      await page.getByRole('button', { name: '添加空间' }).click();
      await fillForm(page, { address: origin, name: 'new' });
    }
    await page.getByRole('button', { name: '连接' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'open_workspace'));
    await page.locator('.spaces [role="alert"]').filter({ hasText: text }).waitFor();
    await page.waitForFunction((want) => localStorage.getItem('torvane.spaces.v1') === want, JSON.stringify(before));
    assert.deepEqual(await page.locator('.space-row strong').allInnerTexts(), ['kept'], kind);
    assert.deepEqual(page.errors, [], kind);
    await page.context().close();
  }
});

test('removal closes the window, forgets last, and an empty list opens the form', async () => {
  const origin = env.space.origin;
  const page = await openPage(env, {
    stored: { spaces: [saved(origin), saved('https://b.example', { name: 'b' })], last: origin, resume: true },
  });
  await page.evaluate(() => {
    window.__answers.close_workspace = { error: '无法关闭窗口' };
  });
  await page.getByRole('button', { name: '移除 home' }).click();
  await page.getByText('将移除 home 的本机入口并关闭对应桌面窗口。服务器数据和登录 Cookie 会保留。').waitFor();
  await page.getByRole('button', { name: '确认移除' }).click();
  await page.locator('.spaces [role="alert"]').filter({ hasText: '无法关闭窗口' }).waitFor();
  assert.equal(await page.getByRole('button', { name: '确认移除' }).count(), 0);
  assert.equal((await stored(page)).spaces.length, 2);

  await page.evaluate(() => {
    window.__answers.close_workspace = {};
  });
  await page.getByRole('button', { name: '移除 home' }).click();
  await page.getByRole('button', { name: '确认移除' }).click();
  await page.locator('.space-row').filter({ hasText: 'home' }).waitFor({ state: 'detached' });
  assert.deepEqual(await stored(page), { spaces: [saved('https://b.example', { name: 'b' })], last: '', resume: true });
  assert.equal(await page.locator('.space-form').count(), 0);

  await page.getByRole('button', { name: '移除 b' }).click();
  await page.getByRole('button', { name: '确认移除' }).click();
  await page.locator('.space-form').waitFor();
  assert.equal(await page.getByRole('button', { name: '取消' }).count(), 0);
  assert.deepEqual(
    (await calls(page, 'close_workspace')).map((a) => a.server),
    [origin, origin, 'https://b.example'],
  );
  await page.context().close();
});
