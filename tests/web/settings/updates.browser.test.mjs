// The update block of the Settings page with its proxy and source blocks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VERSION, answer, calls, frame, openSettings, release, useSettings } from './harness.mjs';

const env = useSettings();
const BUILT_IN = 'https://releases.torvane.example/updates/windows/fenwold/Torvane-setup.exe';
const NO_PROXY = { read_proxy: { value: { enabled: false, address: '' } } };
const progress = (stage, more = {}) => ({
  value: { stage, version: '2.5.0', received: 0, total: null, message: '', ...more },
});
const profile = (settings, more = {}) => ({
  read_update_source: {
    value: {
      fenwold: true,
      installer: 'https://releases.example/setup.exe',
      official: 'https://releases.example',
      officialKey: 'RWOFFICIAL',
      settings,
      ...more,
    },
  },
});

/** Clock time since the last call of `command`. */
const sinceLast = (page, command) =>
  page.evaluate((c) => Date.now() - window.__calls.filter((x) => x.command === c).at(-1).at, command);
const updates = (page) => page.locator('.app-updates');
const status = (page) => updates(page).getByRole('status');
/** What the update block shows: status, bar, link, button. */
const shown = (page) =>
  updates(page).evaluate((el) => {
    const bar = el.querySelector('progress');
    const link = el.querySelector('a');
    const button = el.querySelector(':scope > button');
    return {
      status: el.querySelector('[role=status]').textContent,
      bar: bar && (bar.matches(':indeterminate') ? 'indeterminate' : `${bar.value}/${bar.max}`),
      link: link && link.hasAttribute('download') ? link.getAttribute('href') : null,
      // Busy, it stays focusable: aria-disabled counts as disabled.
      button:
        button &&
        `${button.textContent}${button.disabled || button.getAttribute('aria-disabled') === 'true' ? ' (disabled)' : ''}`,
    };
  });

test('what each stage shows, and where the installer link points', async () => {
  const page = await openSettings(env, { ...VERSION, ...NO_PROXY, update_progress: progress('') }, { paused: true });
  await frame(page);
  await updates(page).waitFor();
  assert.equal(await updates(page).locator('b').innerText(), 'Torvane 2.4.0');
  const cases = [
    [progress('checking'), { status: '正在查询最新版本…', bar: null, link: null, button: '检查中… (disabled)' }],
    [
      progress('download', { received: 524_288, total: 2_097_152 }),
      {
        status: '正在下载 2.5.0 · 512 KB / 2.00 MB · 25%',
        bar: '524288/2097152',
        link: null,
        button: '下载中… (disabled)',
      },
    ],
    [
      progress('download', { received: 3_000 }),
      { status: '正在下载 2.5.0 · 3 KB', bar: 'indeterminate', link: null, button: '下载中… (disabled)' },
    ],
    [
      progress('download', { received: 5_000, total: 10_000 }),
      { status: '正在下载 2.5.0 · 5 KB / 10 KB · 50%', bar: '5000/10000', link: null, button: '下载中… (disabled)' },
    ],
    [
      progress('verifying', { message: '正在验证签名' }),
      { status: '正在验证签名', bar: null, link: null, button: '验签中… (disabled)' },
    ],
    [
      progress('failed', { message: '安装包验签失败，已停止更新' }),
      { status: '安装包验签失败，已停止更新', bar: null, link: BUILT_IN, button: '重试' },
    ],
    [
      progress('ready', { message: '已下载并通过验签，请在左下角确认' }),
      { status: '已下载并通过验签，请在左下角确认', bar: null, link: null, button: '检查更新' },
    ],
    [
      progress('unconfigured', { message: '更新配置损坏，请重新选择来源' }),
      { status: '更新配置损坏，请重新选择来源', bar: null, link: null, button: null },
    ],
    [progress('disabled', { message: '已禁用更新' }), { status: '已禁用更新', bar: null, link: null, button: null }],
  ];
  for (const [record, want] of cases) {
    await answer(page, 'update_progress', record);
    await page.clock.runFor(1500);
    assert.deepEqual(await shown(page), want, record.value.stage);
  }
  await page.context().close();

  // With the program's answer the link follows the saved source.
  const links = [
    [profile({ mode: 'official' }), 'https://releases.example/setup.exe', '重试'],
    [profile({ mode: 'official' }, { installer: null }), null, '重试'],
    [profile({ mode: 'custom', server: 'https://mine.example', pubkey: 'RWMINE' }), null, '重试'],
    [profile({ mode: 'disabled' }, { installer: null }), null, null],
  ];
  for (const [answers, link, button] of links) {
    const p = await openSettings(env, {
      ...VERSION,
      ...NO_PROXY,
      ...answers,
      update_progress: progress('failed', { message: '版本查询失败，请检查网络和代理后重试' }),
    });
    await p.locator('.update-source').waitFor();
    await status(p).filter({ hasText: '版本查询失败' }).waitFor();
    assert.deepEqual(
      await shown(p),
      { status: '版本查询失败，请检查网络和代理后重试', bar: null, link, button },
      answers.read_update_source.value.settings.mode,
    );
    await p.context().close();
  }
});

test('the poll: 350 ms while busy, 1500 ms else, one read at a time; a failure stops it', async () => {
  const page = await openSettings(
    env,
    { ...VERSION, ...NO_PROXY, update_progress: progress('download', { received: 1 }) },
    { paused: true },
  );
  await frame(page);
  await updates(page).waitFor();
  const reads = async () => (await calls(page, 'update_progress')).length;
  // The next read comes exactly `ms` after the last one.
  const nextAfter = async (ms) => {
    const count = await reads();
    await page.clock.runFor(ms - 1 - (await sinceLast(page, 'update_progress')));
    assert.equal(await reads(), count, `no read before ${ms} ms`);
    await page.clock.runFor(2);
    assert.equal(await reads(), count + 1, `a read at ${ms} ms`);
  };
  assert.equal(await reads(), 1);
  await nextAfter(350);
  await answer(page, 'update_progress', progress('current', { message: '已是最新版本' }));
  await nextAfter(350);
  await nextAfter(1500);
  await answer(page, 'update_progress', progress('checking'));
  await nextAfter(1500);
  await nextAfter(350);

  // An answer that does not come holds the next read back.
  await answer(page, 'update_progress', { hold: true });
  await nextAfter(350);
  const held = await reads();
  await page.clock.runFor(10_000);
  assert.equal(await reads(), held);

  await answer(page, 'update_progress', { error: { kind: 'state' } });
  await release(page, 'update_progress', progress('download', { received: 9, total: 10 }));
  await updates(page).locator('progress').waitFor();
  await page.clock.runFor(350);
  await status(page).filter({ hasText: '暂时无法读取更新进度，请重试' }).waitFor();
  assert.equal(await updates(page).locator('progress').count(), 0);
  assert.equal(await shown(page).then((s) => s.button), '检查更新');
  await page.clock.runFor(10_000);
  assert.equal(await reads(), held + 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the check: the slow hint at 8 s, the poll restarts on the answer and drops the read still out', async () => {
  const page = await openSettings(
    env,
    {
      ...VERSION,
      ...NO_PROXY,
      update_progress: progress('current', { message: '已是最新版本' }),
      check_updates: { hold: true },
    },
    { paused: true },
  );
  await frame(page);
  await status(page).filter({ hasText: '已是最新版本' }).waitFor();
  await answer(page, 'update_progress', { hold: true });
  await page.clock.runFor(1500);
  const check = updates(page).getByRole('button', { name: '检查更新' });
  await check.click();
  assert.deepEqual(await shown(page), { status: '已是最新版本', bar: null, link: null, button: '检查中… (disabled)' });
  await page.clock.runFor(7990);
  assert.equal(await status(page).innerText(), '已是最新版本');
  await page.clock.runFor(20);
  assert.deepEqual(await shown(page), {
    status: '仍在等待客户端，可能正在下载安装包或等待确认。',
    bar: null,
    link: BUILT_IN,
    button: '检查中… (disabled)',
  });

  const before = (await calls(page, 'update_progress')).length;
  await answer(page, 'update_progress', progress('checking'));
  await release(page, 'check_updates', { value: '正在检查更新' });
  await frame(page);
  await status(page).filter({ hasText: '正在查询最新版本…' }).waitFor();
  assert.equal((await calls(page, 'update_progress')).length, before + 1, 'the poll restarts at once');
  // The read of the stopped poll answers late and is dropped.
  await release(page, 'update_progress', progress('failed', { message: 'late' }));
  await page.clock.runFor(100);
  assert.equal(await status(page).innerText(), '正在查询最新版本…');
  await page.clock.runFor(300);
  assert.equal((await calls(page, 'update_progress')).length, before + 2, 'one poll, not two');

  // Failures of the check.
  await answer(page, 'update_progress', progress('current', { message: '已是最新版本' }));
  await page.clock.runFor(400);
  for (const [failure, text] of [
    ['当前未启用更新', '当前未启用更新'],
    [{ kind: 'state' }, '检查或下载失败，请重试'],
  ]) {
    await answer(page, 'check_updates', { error: failure });
    await updates(page).getByRole('button', { name: '检查更新' }).click();
    await status(page).filter({ hasText: text }).waitFor();
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("without the proxy answer nothing polls, and the check's own text is the status", async () => {
  const page = await openSettings(env, {
    ...VERSION,
    update_progress: progress('current'),
    check_updates: { value: '正在检查更新' },
  });
  await updates(page).waitFor();
  await updates(page).getByRole('button', { name: '检查更新' }).click();
  await status(page).filter({ hasText: '正在检查更新' }).waitFor();
  assert.deepEqual(await calls(page, 'update_progress'), []);
  assert.equal(await page.locator('.proxy-settings').count(), 0);
  await page.context().close();
});

test('the proxy block: what counts as a change, the recovery note, the busy labels and the trimmed address', async () => {
  const page = await openSettings(env, {
    ...VERSION,
    read_proxy: { value: { enabled: false, address: '' } },
    update_progress: progress('current'),
    save_proxy: { hold: true },
  });
  const block = page.locator('.proxy-settings');
  const toggle = block.getByRole('switch', { name: '启用 HTTP 代理' });
  const save = block.locator('.proxy-save button');
  await block.waitFor();
  assert.equal(await block.locator('p').innerText(), '仅用于本客户端的网络请求，包括连接空间和下载更新。');
  assert.equal(await block.locator('.proxy-save').count(), 0);
  await toggle.click();
  const address = block.getByLabel('代理地址');
  assert.equal(await address.getAttribute('placeholder'), 'http://127.0.0.1:7890');
  assert.equal(await address.getAttribute('spellcheck'), 'false');
  assert.equal(await block.locator('.proxy-save [role=status]').innerText(), '将先验证连接，失败时保留原设置。');
  assert.equal(await save.isDisabled(), true);
  await address.fill('   ');
  assert.equal(await save.isDisabled(), true);
  await address.fill(' 127.0.0.1:7890 ');
  await save.click();
  assert.equal(await save.innerText(), '验证连接中…');
  assert.equal(await toggle.isDisabled(), true);
  assert.equal(await address.isDisabled(), true);
  assert.deepEqual(await calls(page, 'save_proxy'), [{ settings: { enabled: true, address: '127.0.0.1:7890' } }]);
  await release(page, 'save_proxy', { error: '代理连接失败，请检查地址、端口和 HTTPS 隧道支持' });
  await block.getByText('代理连接失败，请检查地址、端口和 HTTPS 隧道支持').waitFor();
  assert.equal(await save.innerText(), '保存并重启');
  // An edit clears the message.
  await address.fill('127.0.0.1:7891');
  assert.equal(await block.locator('.proxy-save [role=status]').innerText(), '将先验证连接，失败时保留原设置。');
  await save.click();
  await release(page, 'save_proxy', { error: { kind: 'invalid_args' } });
  await block.getByText('代理设置保存失败，请重试').waitFor();
  // Off again, the typed address still counts as a change; back to the
  // initial setting there is nothing to save.
  await toggle.click();
  assert.equal(await block.locator('.proxy-save [role=status]').innerText(), '重启后恢复默认网络设置。');
  await toggle.click();
  await address.fill('');
  await toggle.click();
  assert.equal(await block.locator('.proxy-save').count(), 0);
  await page.context().close();

  // A start that skipped the proxy: the note and the footer before any edit.
  const skipped = await openSettings(env, {
    ...VERSION,
    read_proxy: { value: { enabled: false, address: 'http://10.0.0.2:3128', recovery: true } },
    update_progress: progress('current'),
    save_proxy: { hold: true },
  });
  const again = skipped.locator('.proxy-settings');
  await again.waitFor();
  assert.equal(await again.locator('p').innerText(), '本次启动已临时绕过代理，请确认设置。');
  assert.equal(await again.locator('.proxy-save [role=status]').innerText(), '重启后恢复默认网络设置。');
  await again.locator('.proxy-save button').click();
  assert.equal(await again.locator('.proxy-save button').innerText(), '重启中…');
  assert.deepEqual(await calls(skipped, 'save_proxy'), [
    { settings: { enabled: false, address: 'http://10.0.0.2:3128' } },
  ]);
  await skipped.context().close();
});

test('the source block: changed, savable and trust; the fill buttons; the trimmed arguments', async () => {
  const origin = 'https://space.example';
  const page = await openSettings(
    env,
    {
      ...VERSION,
      ...NO_PROXY,
      ...profile({ mode: 'official' }),
      update_progress: progress('current'),
      save_update_source: { hold: true },
    },
    {
      storage: {
        'torvane.spaces.v1': JSON.stringify({
          spaces: [{ origin, name: 'a', pair: false }],
          last: origin,
          resume: true,
        }),
      },
    },
  );
  const block = page.locator('.update-source');
  const confirm = block.locator('.source-confirm');
  const save = confirm.getByRole('button');
  const trust = block.getByLabel('我已核对地址和公钥，信任此发行者提供的软件');
  await block.waitFor();
  assert.deepEqual(
    await block
      .getByRole('radiogroup', { name: '更新来源' })
      .getByRole('radio')
      .evaluateAll((rs) => rs.map((r) => `${r.name}:${r.value}:${r.checked}`)),
    ['update-source:official:true', 'update-source:custom:false', 'update-source:disabled:false'],
  );
  assert.equal(await block.locator('p').innerText(), '从 https://releases.example 获取更新，使用客户端内置公钥。');
  assert.equal(await confirm.count(), 0);

  await block.getByLabel('禁用更新').check();
  assert.equal(await block.locator('p').innerText(), '关闭版本推送、检查和自动下载。以后可重新开启或手动安装。');
  assert.equal(await confirm.innerText(), '重启会关闭空间窗口并清除待安装的更新。\n保存来源并重启');
  await save.click();
  assert.equal(await save.innerText(), '重启中…');
  assert.equal(await block.getByLabel('自托管').isDisabled(), true);
  await release(page, 'save_update_source', { error: '无法保存更新来源，原配置未更改' });
  await block.getByRole('alert').filter({ hasText: '无法保存更新来源，原配置未更改' }).waitFor();

  // Custom: nothing can be saved before both fields and the trust box.
  await block.getByLabel('自托管').check();
  assert.equal(await block.getByRole('alert').count(), 0, 'an edit clears the error');
  assert.equal(
    await block.locator('small').innerText(),
    '仅填写 HTTPS 根地址。清单路径为 /updates/windows/fenwold/latest.json',
  );
  assert.equal(await save.isDisabled(), true);
  const fillOrigin = block.getByRole('button', { name: '填入上次空间地址' });
  assert.equal(await fillOrigin.getAttribute('title'), origin);
  await fillOrigin.click();
  await block.getByRole('button', { name: '填入官方公钥' }).click();
  assert.equal(await block.getByLabel('更新服务器地址').inputValue(), origin);
  assert.equal(await block.getByLabel('签名公钥', { exact: true }).inputValue(), 'RWOFFICIAL');
  assert.equal(await save.isDisabled(), true);
  await trust.check();
  assert.equal(await save.isEnabled(), true);
  // Any edit asks for the trust again.
  await block.getByLabel('更新服务器地址').fill(`  ${origin}/ `);
  assert.equal(await trust.isChecked(), false);
  assert.equal(await save.isDisabled(), true);
  await block.getByLabel('签名公钥', { exact: true }).fill('\n RWMINE \n');
  await trust.check();
  await save.click();
  assert.equal(await save.innerText(), '正在验证…');
  await release(page, 'save_update_source', { error: { kind: 'state' } });
  await block.getByRole('alert').filter({ hasText: '未能保存更新来源，请重试' }).waitFor();
  assert.deepEqual(await calls(page, 'save_update_source'), [
    { settings: { mode: 'disabled' } },
    { settings: { mode: 'custom', server: `${origin}/`, pubkey: 'RWMINE' } },
  ]);
  await page.context().close();

  // A saved custom source is shown as saved; blanks around it are no change.
  const custom = await openSettings(env, {
    ...VERSION,
    ...NO_PROXY,
    ...profile(
      { mode: 'custom', pubkey: 'RWMINE', server: 'https://mine.example' },
      { fenwold: false, officialKey: null, official: null },
    ),
    update_progress: progress('current'),
  });
  const mine = custom.locator('.update-source');
  await mine.waitFor();
  assert.equal(await mine.getByLabel('更新服务器地址').inputValue(), 'https://mine.example');
  assert.equal(await mine.locator('small').innerText(), '仅填写 HTTPS 根地址。清单路径为 /updates/windows/latest.json');
  assert.equal(await mine.getByRole('button', { name: '填入上次空间地址' }).count(), 0);
  assert.equal(await mine.getByRole('button', { name: '填入官方公钥' }).count(), 0);
  await mine.getByLabel('更新服务器地址').fill(' https://mine.example ');
  assert.equal(await mine.locator('.source-confirm').count(), 0);
  await mine.getByLabel('更新服务器地址').fill('https://other.example');
  await mine.locator('.source-trust').waitFor();
  // Official in a build without an official source cannot be saved.
  await mine.getByLabel('官方更新').check();
  assert.equal(await mine.locator('p').first().innerText(), '此构建没有配置官方更新源。');
  assert.equal(await mine.locator('.source-confirm button').isDisabled(), true);
  await mine.getByLabel('禁用更新').check();
  assert.equal(await mine.locator('.source-confirm button').isEnabled(), true);
  assert.deepEqual(custom.errors, []);
  await custom.context().close();
});

test('odd progress records: sizes within the total, never negative, two decimals; an unusable total is an unknown one', async () => {
  const page = await openSettings(
    env,
    { ...VERSION, ...NO_PROXY, update_progress: progress('download', { received: 1, total: 2 }) },
    { paused: true },
  );
  await frame(page);
  await updates(page).locator('progress').waitFor();
  const MAX_MB = '8589934592.00 MB';
  // Each record follows one with a known total, so a bar that kept the
  // last maximum would show.
  const cases = [
    [{ received: 5_000_000, total: 1_000_000 }, '977 KB / 977 KB · 100%', '1000000/1000000'],
    [{ received: -2048, total: 4096 }, '0 KB / 4 KB · 0%', '0/4096'],
    [{ received: -2048, total: null }, '0 KB', 'indeterminate'],
    [{ received: 1000, total: 0 }, '1 KB', 'indeterminate'],
    [{ received: 1000, total: -1_048_576 }, '1 KB', 'indeterminate'],
    [{ received: 1e300, total: 1e300 }, MAX_MB, 'indeterminate'],
    [{ received: 1e300, total: 5_242_880 }, '5.00 MB / 5.00 MB · 100%', '5242880/5242880'],
    [{ received: Infinity, total: Infinity }, '0 KB', 'indeterminate'],
    [{ received: NaN, total: NaN }, '0 KB', 'indeterminate'],
    [{ received: 3_145_728.7, total: 10_485_760.2 }, '3.00 MB / 10.00 MB · 30%', '3145728/10485760'],
  ];
  for (const [sizes, text, bar] of cases) {
    await answer(page, 'update_progress', progress('download', { received: 512, total: 999_999 }));
    await page.clock.runFor(350);
    await answer(page, 'update_progress', progress('download', sizes));
    await page.clock.runFor(350);
    assert.deepEqual(
      await shown(page).then(({ status, bar }) => ({ status, bar })),
      { status: `正在下载 2.5.0 · ${text}`, bar },
      JSON.stringify(sizes),
    );
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
