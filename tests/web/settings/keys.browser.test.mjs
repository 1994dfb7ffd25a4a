// The key block of the Settings page, its editor dialog and chord fields.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { answer, calls, openSettings, release, useSettings } from './harness.mjs';

const env = useSettings();
const rule = (from, to, enabled = true) => ({ from, to, enabled });
const shortcuts = (rules, error = '') => ({ read_shortcuts: { value: { rules, error } } });
const A_TO_S = rule('Ctrl+Alt+A', 'Win+Shift+S');

const block = (page) => page.locator('.shortcuts');
const footer = (page) => page.locator('.chord-footer');
const rows = (page) =>
  page
    .locator('.binding')
    .evaluateAll((els) =>
      els.map(
        (el) =>
          [...el.querySelectorAll('kbd')].map((k) => k.textContent).join(' → ') +
          (el.querySelector('[role=switch]').getAttribute('aria-checked') === 'true' ? '' : ' (off)'),
      ),
    );
// A control that is busy stays focusable: aria-disabled counts as disabled.
const controls = (page) =>
  block(page)
    .locator('button')
    .evaluateAll((els) =>
      els.map((b) => [
        b.getAttribute('aria-label') || b.textContent,
        b.disabled || b.getAttribute('aria-disabled') === 'true',
      ]),
    );

test("the rules as read, with the program's start-up error in the footer until the first edit", async () => {
  const page = await openSettings(env, shortcuts([A_TO_S, rule('Ctrl+1', 'Ctrl+F12', false)], '快捷键配置格式错误'));
  await block(page).waitFor();
  assert.deepEqual(await rows(page), ['Ctrl+Alt+A → Win+Shift+S', 'Ctrl+1 → Ctrl+F12 (off)']);
  assert.equal(await block(page).locator('header').innerText(), '按键重映射\n添加映射');
  assert.equal(await block(page).locator('p').innerText(), '仅在本机运行 Torvane 时全局生效。松开原快捷键后触发。');
  for (const name of ['编辑映射', '删除映射']) {
    assert.equal(await block(page).getByRole('button', { name }).first().getAttribute('title'), name);
  }
  assert.equal(await footer(page).innerText(), '快捷键配置格式错误');

  // Off and on again: nothing has changed, and the error went with the first edit.
  const second = page.getByRole('switch', { name: '启用 Ctrl+1 到 Ctrl+F12' });
  await second.click();
  assert.equal(await footer(page).innerText(), '更改尚未保存\n撤销\n保存映射');
  await second.click();
  assert.equal(await footer(page).count(), 0);

  // Delete, then undo, from the keyboard: each press takes away its own
  // button, and the focus stays in the block.
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  await block(page).getByRole('button', { name: '删除映射' }).last().focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await rows(page), ['Ctrl+Alt+A → Win+Shift+S']);
  assert.equal(await focused(), '添加映射');
  await page.getByRole('button', { name: '撤销' }).focus();
  await page.keyboard.press('Space');
  assert.deepEqual(await rows(page), ['Ctrl+Alt+A → Win+Shift+S', 'Ctrl+1 → Ctrl+F12 (off)']);
  assert.equal(await footer(page).count(), 0);
  assert.equal(await focused(), '添加映射');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the block is absent when the read fails, when every command is refused, and when the module is off', async () => {
  const cases = [
    [{ read_shortcuts: { error: '读取失败' }, 'plugin:app|version': { value: '2.4.0' } }, {}],
    [{}, {}],
    [shortcuts([A_TO_S]), { storage: { 'torvane.v1.local': '{"off":["按键重映射"],"plugins":[]}' } }],
  ];
  for (const [answers, options] of cases) {
    const page = await openSettings(env, answers, options);
    await page.locator('.appearance').waitFor();
    // The blocks read in the order they stand: once the version has been
    // asked for, the key block has asked for its rules if it is there, and
    // a page task later every answer so far is on screen.
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:app|version'));
    assert.equal((await calls(page, 'read_shortcuts')).length, options.storage ? 0 : 1, JSON.stringify(answers));
    assert.equal(await block(page).count(), 0, JSON.stringify(answers));
    if (!answers['plugin:app|version']) assert.equal(await page.locator('.app-updates').count(), 0);
    // The blocks sit between the shortcut line and the last line.
    assert.deepEqual(
      await page.locator('.appearance > .info').evaluateAll((els) => els.map((e) => e.textContent)),
      answers['plugin:app|version']
        ? ['快捷导航　Ctrl / ⌘ + K', 'Torvane 2.4.0检查更新', '连接服务']
        : ['快捷导航　Ctrl / ⌘ + K', '连接服务'],
    );
    await page.context().close();
  }
});

test('the editor: new rule defaults, modifiers in their order, F12 never a source, and its two checks', async () => {
  const page = await openSettings(env, shortcuts([A_TO_S]));
  await block(page).getByRole('button', { name: '添加映射' }).click();
  const dialog = page.locator('dialog .chord-editor');
  const source = dialog.locator('fieldset', { hasText: '原快捷键' });
  const target = dialog.locator('fieldset', { hasText: '目标快捷键' });
  const ok = dialog.getByRole('button', { name: '确定' });
  const pressed = (set) => set.locator('[aria-pressed=true]').allTextContents();
  assert.equal(await dialog.locator('h2').innerText(), '添加映射');
  await page.getByRole('dialog', { name: '添加映射' }).waitFor();
  assert.deepEqual(await pressed(source), ['Ctrl', 'Alt']);
  assert.deepEqual(await pressed(target), ['Win', 'Shift']);
  assert.equal(await dialog.getByLabel('原快捷键主键').inputValue(), 'A');
  assert.equal(await dialog.getByLabel('目标快捷键主键').inputValue(), 'S');
  assert.equal(await dialog.locator('p').innerText(), '选择修饰键和主键，确定后在设置页保存。');
  const keys = await dialog
    .getByLabel('原快捷键主键')
    .locator('option')
    .evaluateAll((os) => os.map((o) => o.value + (o.disabled ? '!' : '')));
  assert.equal(keys.length, 48);
  assert.deepEqual([keys[0], keys[25], keys[26], keys[35], keys[36], keys[47]], ['A', 'Z', '0', '9', 'F1', 'F12!']);
  assert.equal(
    await dialog.getByLabel('目标快捷键主键').evaluate((s) => [...s.options].find((o) => o.value === 'F12').disabled),
    false,
  );

  // Every modifier off leaves the main key alone, which cannot be applied.
  await source.getByRole('button', { name: 'Ctrl' }).click();
  await source.getByRole('button', { name: 'Alt' }).click();
  assert.deepEqual(await pressed(source), []);
  assert.equal(await dialog.locator('p').innerText(), '每组组合键至少选择一个修饰键');
  assert.equal(await ok.isDisabled(), true);
  // Names come back in their fixed order whatever the order of the clicks.
  for (const name of ['Shift', 'Win', 'Ctrl']) await source.getByRole('button', { name }).click();
  await source.getByRole('combobox').selectOption('S');
  assert.equal(await dialog.locator('p').innerText(), '选择修饰键和主键，确定后在设置页保存。');
  await source.getByRole('button', { name: 'Ctrl' }).click();
  assert.equal(await dialog.locator('p').innerText(), '原快捷键和目标快捷键不能相同');
  assert.equal(await ok.isDisabled(), true);
  await target.getByRole('combobox').selectOption('F12');
  await ok.click();
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(await rows(page), ['Ctrl+Alt+A → Win+Shift+S', 'Win+Shift+S → Win+Shift+F12']);

  // Editing keeps the rule's switch; "取消" changes nothing.
  await page.getByRole('switch', { name: '启用 Ctrl+Alt+A 到 Win+Shift+S' }).click();
  await block(page).getByRole('button', { name: '编辑映射' }).first().click();
  assert.equal(await dialog.locator('h2').innerText(), '编辑映射');
  await page.getByRole('dialog', { name: '编辑映射' }).waitFor();
  await target.getByRole('button', { name: 'Ctrl' }).click();
  await dialog.getByRole('button', { name: '取消' }).click();
  assert.deepEqual(await rows(page), ['Ctrl+Alt+A → Win+Shift+S (off)', 'Win+Shift+S → Win+Shift+F12']);
  await block(page).getByRole('button', { name: '编辑映射' }).first().click();
  await target.getByRole('button', { name: 'Ctrl' }).click();
  await ok.click();
  assert.deepEqual(await rows(page), ['Ctrl+Alt+A → Ctrl+Win+Shift+S (off)', 'Win+Shift+S → Win+Shift+F12']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('32 rules disable the add button; 31 leave it on', async () => {
  const many = (n) =>
    Array.from({ length: n }, (_, i) => rule(`Ctrl+Alt+${String.fromCharCode(65 + (i % 26))}`, `Win+${i % 10}`, false));
  const page = await openSettings(env, shortcuts(many(32)));
  const add = block(page).getByRole('button', { name: '添加映射' });
  await add.waitFor();
  assert.equal(await add.isDisabled(), true);
  await block(page).getByRole('button', { name: '删除映射' }).first().click();
  assert.equal(await add.isDisabled(), false);
  await page.context().close();
});

test("saving: the whole list goes, every control waits for the box, and the program's answer is shown", async () => {
  const page = await openSettings(env, {
    ...shortcuts([A_TO_S, rule('Ctrl+1', 'Ctrl+F12', false)]),
    save_shortcuts: { hold: true },
  });
  await block(page).waitFor();
  await block(page).getByRole('button', { name: '添加映射' }).click();
  await page.locator('dialog').getByRole('button', { name: '确定' }).click();
  const list = [A_TO_S, rule('Ctrl+1', 'Ctrl+F12', false), A_TO_S];
  const save = page.getByRole('button', { name: '保存映射' });

  const answers = [
    [{ error: 'Ctrl+Alt+A 已重复启用' }, 'Ctrl+Alt+A 已重复启用'],
    [{ error: '已取消，原配置保持不变' }, '已取消，原配置保持不变'],
    [{ error: { kind: 'state' } }, '保存失败，请重试'],
  ];
  for (const [result, shown] of answers) {
    await save.click();
    assert.equal(await footer(page).locator('[role=status]').innerText(), '请在 Windows 窗口确认');
    assert.ok(
      (await controls(page)).every(([, disabled]) => disabled),
      JSON.stringify(await controls(page)),
    );
    await release(page, 'save_shortcuts', result);
    await footer(page).getByText(shown).waitFor();
    // The unsaved list stays, ready to be saved again.
    assert.equal(await save.isEnabled(), true);
    assert.equal((await rows(page)).length, 3);
  }
  assert.deepEqual(await calls(page, 'save_shortcuts'), [{ rules: list }, { rules: list }, { rules: list }]);

  // Drop the duplicate and save: the saved list is the one on the page.
  await block(page).getByRole('button', { name: '删除映射' }).nth(2).click();
  await page.getByRole('switch', { name: '启用 Ctrl+1 到 Ctrl+F12' }).click();
  await save.click();
  await release(page, 'save_shortcuts', { value: null });
  await footer(page).getByText('已保存到本机').waitFor();
  assert.equal(await footer(page).innerText(), '已保存到本机');
  assert.deepEqual((await calls(page, 'save_shortcuts')).at(-1), { rules: [A_TO_S, rule('Ctrl+1', 'Ctrl+F12')] });
  // The message goes with the next edit; undoing it leaves nothing to say.
  await page.getByRole('switch', { name: '启用 Ctrl+1 到 Ctrl+F12' }).click();
  assert.equal(await footer(page).locator('[role=status]').innerText(), '更改尚未保存');
  await page.getByRole('button', { name: '撤销' }).click();
  assert.equal(await footer(page).count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
