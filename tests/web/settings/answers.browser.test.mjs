// Answers of the wrong shape from the program: each counts as its read
// failing, and only the part of the page that needs it goes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VERSION, openSettings, useSettings } from './harness.mjs';

const env = useSettings();
const BUILT_IN = 'https://releases.torvane.example/updates/windows/fenwold/Torvane-setup.exe';
const good = {
  ...VERSION,
  read_shortcuts: { value: { rules: [{ from: 'Ctrl+Alt+A', to: 'Win+Shift+S', enabled: true }], error: '' } },
  read_proxy: { value: { enabled: false, address: '' } },
  read_update_source: {
    value: {
      fenwold: true,
      installer: 'https://releases.example/setup.exe',
      official: 'https://releases.example',
      officialKey: 'RWOFFICIAL',
      settings: { mode: 'official' },
    },
  },
  update_progress: {
    value: {
      stage: 'failed',
      version: '2.5.0',
      received: 0,
      total: null,
      message: '版本查询失败，请检查网络和代理后重试',
    },
  },
  check_updates: { value: '正在检查更新' },
};
const BLOCKS = ['.shortcuts', '.proxy-settings', '.update-source', '.app-updates'];
const ALL = BLOCKS.join(' ');
const without = (...gone) => BLOCKS.filter((b) => !gone.includes(b)).join(' ');
const rules = (value) => ({ read_shortcuts: { value } });
const profile = (more) => ({ read_update_source: { value: { ...good.read_update_source.value, ...more } } });

test('a read of the wrong shape hides only its own part, with what a failed read shows', async () => {
  const cases = [
    ['source without settings', profile({ settings: null }), without('.update-source')],
    ['source with an unknown mode', profile({ settings: { mode: 'mirror' } }), without('.update-source')],
    [
      'custom source without a key',
      profile({ settings: { mode: 'custom', server: 'https://m.example' } }),
      without('.update-source'),
    ],
    ['source whose installer is a number', profile({ installer: 7 }), without('.update-source')],
    [
      'proxy with a numeric address',
      { read_proxy: { value: { enabled: true, address: 3128 } } },
      without('.proxy-settings'),
    ],
    ['proxy as a list', { read_proxy: { value: [true, 'http://127.0.0.1:7890'] } }, without('.proxy-settings')],
    ['rules as a string', rules({ rules: 'Ctrl+Alt+A', error: '' }), without('.shortcuts')],
    [
      'a rule whose source is a number',
      rules({ rules: [{ from: 65, to: 'Win+Shift+S', enabled: true }], error: '' }),
      without('.shortcuts'),
    ],
    [
      'a rule without its switch',
      rules({ rules: [{ from: 'Ctrl+Alt+A', to: 'Win+Shift+S' }], error: '' }),
      without('.shortcuts'),
    ],
    ['an error that is not text', rules({ rules: [], error: null }), without('.shortcuts')],
    ['shortcuts as null', rules(null), without('.shortcuts')],
    [
      'a version that is an object',
      { 'plugin:app|version': { value: { major: 2 } } },
      without('.proxy-settings', '.update-source', '.app-updates'),
    ],
    ['everything as it should be', {}, ALL],
  ];
  for (const [name, answers, want] of cases) {
    const page = await openSettings(env, { ...good, ...answers });
    // Every read is answered at once: once the blocks that come have come,
    // and two more frames have been drawn, the others have had their answers too.
    for (const block of want.split(' ')) await page.locator(block).waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shown = await page.evaluate((bs) => bs.filter((b) => document.querySelector(b)).join(' '), BLOCKS);
    assert.equal(shown, want, name);
    assert.deepEqual(page.errors.map(String), [], name);

    // The rest still works: the key block's editor opens, the update block
    // checks (its link the built-in one when the source read failed).
    if (want.includes('.shortcuts')) {
      await page.locator('.shortcuts').getByRole('button', { name: '编辑映射' }).click();
      await page.locator('dialog .chord-editor').waitFor();
      await page.getByRole('button', { name: '取消' }).click();
    }
    if (want.includes('.app-updates')) {
      const updates = page.locator('.app-updates');
      if (want.includes('.proxy-settings')) {
        // The poll runs; the failed stage offers the installer, the built-in
        // one when the source read failed.
        await updates.locator('a').waitFor();
        assert.equal(
          await updates.locator('a').getAttribute('href'),
          want.includes('.update-source') ? 'https://releases.example/setup.exe' : BUILT_IN,
          name,
        );
        await updates.getByRole('button', { name: '重试' }).click();
      } else {
        // Without the proxy answer nothing polls and the check's own text is the status.
        await updates.getByRole('button', { name: '检查更新' }).click();
        await updates.getByRole('status').filter({ hasText: '正在检查更新' }).waitFor();
      }
    }
    await page.getByRole('button', { name: '深色' }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark', name);
    await page.context().close();
  }
});

test('a progress record of the wrong shape stops the poll like a failed read; a device answer that is no yes or no like a failed poll', async () => {
  const records = [
    { stage: 'download', version: '2.5.0', received: '1024', total: null, message: '' },
    { stage: 7, version: '2.5.0', received: 0, total: null, message: '' },
    // A stage the program never names.
    { stage: 'installing', version: '2.5.0', received: 0, total: null, message: '' },
    { stage: 'download', version: '2.5.0', received: 0, total: '10', message: '' },
    { stage: 'failed', version: null, received: 0, total: null, message: 'x' },
    null,
  ];
  for (const record of records) {
    const page = await openSettings(env, { ...good, update_progress: { value: record } });
    await page.locator('.app-updates [role=status]').filter({ hasText: '暂时无法读取更新进度，请重试' }).waitFor();
    assert.equal(await page.locator('.app-updates progress').count(), 0, JSON.stringify(record));
    assert.deepEqual(page.errors.map(String), []);
    await page.context().close();
  }

  for (const running of ['yes', 1, null]) {
    const page = await openSettings(env, { device_running: { value: running } }, { pageName: '我的设备' });
    await page.getByRole('status').filter({ hasText: '无法读取设备状态' }).waitFor();
    assert.equal(await page.locator('.market .primary').innerText(), '启动设备');
    await page.context().close();
  }
});

test('an answer of another shape to starting the device or to a check counts as that command failing', async () => {
  const NO_PROXY = { ...good, read_proxy: { error: { kind: 'permission' } } };
  for (const odd of [null, { text: '已启动' }, 42, ['已启动']]) {
    const device = await openSettings(
      env,
      { device_running: { value: false }, manage_device: { value: odd } },
      { pageName: '我的设备' },
    );
    await device.getByLabel('设备密钥').fill('k'.repeat(32));
    await device.getByRole('button', { name: '启动设备' }).click();
    await device.getByRole('status').filter({ hasText: '操作失败，请重试' }).waitFor();
    // Failed, it did not start: the key stays for another try.
    assert.equal(await device.getByLabel('设备密钥').inputValue(), 'k'.repeat(32), JSON.stringify(odd));
    await device.context().close();

    // Without the proxy answer the check's own text would be the status line.
    const updates = await openSettings(env, { ...NO_PROXY, check_updates: { value: odd } });
    await updates.locator('.app-updates').getByRole('button', { name: '检查更新' }).click();
    await updates.locator('.app-updates [role=status]').filter({ hasText: '检查或下载失败，请重试' }).waitFor();
    assert.deepEqual([...device.errors, ...updates.errors].map(String), [], JSON.stringify(odd));
    await updates.context().close();
  }
});
