// Keyboard focus through a press that makes its control busy: it stays on
// the control, or, when the control cannot act any more, goes to the status
// line that tells the outcome. Never to the page's body.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VERSION, openSettings, release, useSettings } from './harness.mjs';

const env = useSettings();
const NO_PROXY = { read_proxy: { value: { enabled: false, address: '' } } };
const CURRENT = {
  update_progress: { value: { stage: 'current', version: '', received: 0, total: null, message: '已是最新版本' } },
};

/** Where the keyboard focus is, told the way a screen reader would. */
const focused = (page) =>
  page.evaluate(() => {
    const at = document.activeElement;
    if (!at || at === document.body) return 'body';
    const busy = at.getAttribute('aria-disabled') === 'true' ? ' (busy)' : '';
    return `${at.getAttribute('role') ?? at.tagName.toLowerCase()}: ${at.textContent.trim()}${busy}`;
  });

/** Presses the control from the keyboard. */
async function press(control) {
  await control.focus();
  await control.press('Enter');
}

const cases = [
  {
    name: '检查更新',
    block: '.app-updates',
    answers: { ...VERSION, ...NO_PROXY, ...CURRENT, check_updates: { hold: true } },
    control: (page) => page.locator('.app-updates').getByRole('button', { name: '检查更新' }),
    busy: 'button: 检查中… (busy)',
    outcomes: [
      [{ value: '正在检查更新' }, 'button: 检查更新'],
      [{ error: '当前未启用更新' }, 'button: 检查更新'],
    ],
  },
  {
    name: '保存映射',
    block: '.shortcuts',
    answers: {
      read_shortcuts: { value: { rules: [{ from: 'Ctrl+Alt+A', to: 'Win+Shift+S', enabled: true }], error: '' } },
      save_shortcuts: { hold: true },
    },
    prepare: (page) => page.getByRole('switch', { name: '启用 Ctrl+Alt+A 到 Win+Shift+S' }).click(),
    control: (page) => page.getByRole('button', { name: '保存映射' }),
    busy: 'button: 保存映射 (busy)',
    // Saved, the button goes with the change; the status line says so.
    outcomes: [
      [{ error: '已取消，原配置保持不变' }, 'button: 保存映射'],
      [{ value: null }, 'status: 已保存到本机'],
    ],
  },
  {
    name: '保存并重启',
    block: '.proxy-settings',
    answers: { ...VERSION, ...NO_PROXY, ...CURRENT, save_proxy: { hold: true } },
    prepare: async (page) => {
      await page.getByRole('switch', { name: '启用 HTTP 代理' }).click();
      await page.getByLabel('代理地址').fill('127.0.0.1:7890');
    },
    control: (page) => page.getByRole('button', { name: '保存并重启' }),
    busy: 'button: 验证连接中… (busy)',
    outcomes: [[{ error: '代理连接失败，请检查地址、端口和 HTTPS 隧道支持' }, 'button: 保存并重启']],
  },
  {
    name: '保存来源并重启',
    block: '.update-source',
    answers: {
      ...VERSION,
      ...NO_PROXY,
      ...CURRENT,
      save_update_source: { hold: true },
      read_update_source: {
        value: {
          fenwold: true,
          installer: null,
          official: 'https://releases.example',
          officialKey: 'RWOFFICIAL',
          settings: { mode: 'official' },
        },
      },
    },
    prepare: (page) => page.getByLabel('禁用更新').check(),
    control: (page) => page.getByRole('button', { name: '保存来源并重启' }),
    busy: 'button: 重启中… (busy)',
    outcomes: [[{ error: '无法保存更新来源，原配置未更改' }, 'button: 保存来源并重启']],
  },
  {
    name: '启动设备',
    block: '.market',
    pageName: '我的设备',
    answers: { device_running: { value: false }, manage_device: { hold: true } },
    prepare: (page) => page.getByLabel('设备密钥').fill('k'.repeat(32)),
    control: (page) => page.getByRole('button', { name: '启动设备' }),
    busy: 'button: 启动设备 (busy)',
    // Started, the same button stops the device; stopped again, it waits
    // for a new key, so the status line takes the focus.
    outcomes: [
      [{ error: '设备启动失败' }, 'button: 启动设备'],
      [{ value: '设备已启动' }, 'button: 停止设备'],
      [{ value: '设备已停止' }, 'status: 设备已停止', 'button: 停止设备 (busy)'],
    ],
  },
];

for (const c of cases) {
  test(`"${c.name}": the focus stays on the control while it is busy, then stays or moves to the outcome`, async () => {
    const page = await openSettings(env, c.answers, { pageName: c.pageName });
    await page.locator(c.block).waitFor();
    await c.prepare?.(page);
    let control = c.control(page);
    const command = Object.keys(c.answers).find((k) => c.answers[k].hold);
    for (const [outcome, after, busy = c.busy] of c.outcomes) {
      await press(control);
      assert.equal(await focused(page), busy, `${c.name}: while busy`);
      // A press on the busy control does nothing.
      await page.keyboard.press('Enter');
      await release(page, command, outcome);
      await page.waitForFunction((want) => {
        const at = document.activeElement;
        return at && at !== document.body && at.textContent.trim() === want.slice(want.indexOf(': ') + 2);
      }, after);
      assert.equal(await focused(page), after, `${c.name}: after ${JSON.stringify(outcome)}`);
      control = page.locator(':focus');
    }
    const calls = await page.evaluate((cmd) => window.__calls.filter((x) => x.command === cmd).length, command);
    assert.equal(calls, c.outcomes.length, 'one call per press');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}
