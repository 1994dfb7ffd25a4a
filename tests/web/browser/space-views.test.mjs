// What a space's pages show of its device and records: the file lists with
// their rows and actions, the overview, the records board, My device and
// the Sync guide. Screenshots of the main views go to the build folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  deviceState,
  nav,
  openSpace,
  pass,
  requestNames,
  spacePerTest,
  until,
  untilAnswers,
  untilMain,
  untilText,
} from './space-support.mjs';
import { screenshot, useSpace } from './support.mjs';

const env = useSpace();
let space;
spacePerTest((s) => {
  space = s;
});

const MB = 1024 * 1024;
const CLIP = 'movies/clip.MP4';
const STATE = deviceState({
  auto: 'inbox',
  cloud: [
    { Path: CLIP, Size: 5 * MB },
    { Path: 'docs/report.pdf', Size: 1536 },
    { Path: 'broken.bin', Size: 2048 },
    { Path: 'big.iso', Size: 10 * MB },
    { Path: 'odd size.dat', Size: -1 },
  ],
  local: [
    { Path: CLIP, Size: 5 * MB },
    { Path: 'notes.txt', Size: 1023 },
  ],
  tasks: [
    { Path: CLIP, Size: 5 * MB, Status: '完成', Done: 5 * MB },
    { Path: 'broken.bin', Size: 2048, Status: '失败', Done: 10 },
    { Path: 'big.iso', Size: 10 * MB, Status: '下载中', Done: 5 * MB },
    { Path: 'queued.zip', Size: 0, Status: '等待中', Done: 0 },
  ],
});

async function openWithState(state = STATE, options = {}) {
  if (state) await space.run('api.state', { state });
  const page = await openSpace(env.browser, space, { signedIn: true, ...options });
  await untilMain(page);
  await untilAnswers(page, '/api/state', 1);
  return page;
}

/** Each row of the file list: path, the line below it, progress, and its actions. */
function rows(page) {
  return page.locator('.file-list .row').evaluateAll((list) =>
    list.map((row) => {
      const bar = row.querySelector('progress');
      return {
        path: row.querySelector('b').textContent,
        line: row.querySelector('small').textContent,
        progress: bar ? [bar.max, bar.position === -1 ? null : bar.value] : null,
        actions: [...row.querySelectorAll(':scope > button, .actions > *')].map((el) =>
          el.tagName === 'A'
            ? `save ${el.getAttribute('href')} ${el.hasAttribute('download')}`
            : `${el.textContent}${el.disabled ? ' (disabled)' : ''}`,
        ),
      };
    }),
  );
}

test('download task rows show status, fetched size and progress; retry, preview and save as the files allow', async () => {
  await space.run('api.files', { files: { [CLIP]: 'not really a video' } });
  const page = await openWithState();
  await nav(page, '下载任务');
  assert.deepEqual(await rows(page), [
    {
      path: CLIP,
      line: '5.0 MB  · 完成',
      progress: null,
      actions: ['预览', 'save /api/file?path=movies%2Fclip.MP4&save true'],
    },
    { path: 'broken.bin', line: '2.0 KB  · 失败', progress: null, actions: ['重试'] },
    { path: 'big.iso', line: '10.0 MB  · 下载中 5.0 MB', progress: [10 * MB, 5 * MB], actions: ['下载中 (disabled)'] },
    { path: 'queued.zip', line: '0 B  · 等待中 0 B', progress: [1, 0], actions: ['等待中 (disabled)'] },
  ]);

  // The preview shows the file through "/api/file".
  await page.getByRole('button', { name: '预览' }).click();
  await until(page, () => page.locator('dialog h2').isVisible(), { what: 'preview' });
  assert.equal(await page.locator('dialog h2').innerText(), 'clip.MP4');
  assert.equal(await page.locator('dialog video').getAttribute('src'), '/api/file?path=movies%2Fclip.MP4');
  await until(page, () => space.log.entries.some((e) => e.event === 'api' && e.route === 'file'), {
    what: 'file read',
  });
  await page.getByRole('button', { name: '关闭' }).click();

  // Retrying a failed one asks for it again.
  await space.run('api.script', { route: 'download', once: [{ status: 200 }] });
  await page.getByRole('button', { name: '重试' }).click();
  await until(page, () => space.log.entries.some((e) => e.route === 'download'), { what: 'download request' });
  assert.equal(space.log.entries.find((e) => e.route === 'download').query, '?path=broken.bin');

  await nav(page, '本地文件');
  assert.deepEqual(await rows(page), [
    {
      path: CLIP,
      line: '5.0 MB ',
      progress: null,
      actions: ['预览', 'save /api/file?path=movies%2Fclip.MP4&save true'],
    },
    { path: 'notes.txt', line: '1023 B ', progress: null, actions: ['save /api/file?path=notes.txt&save true'] },
  ]);
  assert.deepEqual(page.errors, []);
});

test('the cloud list: its line, search, refresh, and a download that opens the tasks page and reads the state', async () => {
  const page = await openWithState();
  await nav(page, 'PikPak');
  await page.getByText('每 5 分钟自动下载 /inbox 下的新文件').waitFor();
  assert.deepEqual(
    (await rows(page)).map((r) => [r.path, r.line, r.actions.join()]),
    [
      [CLIP, '5.0 MB ', '预览,save /api/file?path=movies%2Fclip.MP4&save true'],
      ['docs/report.pdf', '1.5 KB ', '下载到电脑'],
      ['broken.bin', '2.0 KB ', '重试'],
      ['big.iso', '10.0 MB ', '下载中 (disabled)'],
      ['odd size.dat', '未知大小 ', '下载到电脑'],
    ],
  );
  await screenshot(page, 'space-cloud-files');

  const search = page.getByRole('textbox', { name: '搜索文件' });
  await search.fill('REPORT');
  assert.deepEqual(
    (await rows(page)).map((r) => r.path),
    ['docs/report.pdf'],
  );
  await search.fill('nothing like it');
  await page.getByText('没有匹配结果').waitFor();
  // Every device page starts with its own empty search.
  await nav(page, '下载任务');
  assert.equal(await page.getByRole('textbox', { name: '搜索文件' }).inputValue(), '');
  await nav(page, 'PikPak');
  assert.equal(await search.inputValue(), '');

  await space.run('api.script', { route: 'refresh', once: [{ status: 200 }] });
  await page.getByRole('button', { name: '刷新' }).click();
  await untilText(page, '已请求刷新，稍后自动更新列表');
  assert.ok(space.log.entries.some((e) => e.event === 'api' && e.route === 'refresh' && e.method === 'POST'));

  // A download refused by the device shows the device's words.
  await space.run('api.script', { route: 'download', once: [{ status: 409, text: '文件不存在、已下载或队列已满\n' }] });
  await page.getByRole('button', { name: '下载到电脑' }).first().click();
  await untilText(page, '文件不存在、已下载或队列已满');
  assert.equal(await page.locator('h1').innerText(), 'PikPak');

  // An accepted one: the tasks page, and the state read right away.
  await space.run('api.script', { route: 'download', once: [{ status: 200 }] });
  const waiting = { Path: 'docs/report.pdf', Size: 1536, Status: '等待中', Done: 0 };
  await space.run('api.state', { state: { ...STATE, tasks: { [waiting.Path]: waiting } } });
  const since = (await requestNames(page)).length;
  await page.getByRole('button', { name: '下载到电脑' }).first().click();
  await until(page, async () => (await requestNames(page, since)).length >= 2, { limitMs: 0 });
  assert.deepEqual(await requestNames(page, since), ['POST /api/download?path=docs%2Freport.pdf', 'GET /api/state']);
  await until(page, async () => (await page.locator('h1').innerText()) === '下载任务', { what: 'tasks page' });
  await until(page, async () => (await rows(page)).length === 1, { what: 'new state' });
  assert.deepEqual((await rows(page))[0].actions, ['等待中 (disabled)']);
  assert.deepEqual(page.errors, []);
});

test('a refused download without a text still says that it failed', async () => {
  const page = await openWithState();
  await nav(page, 'PikPak');
  for (const [status, text] of [
    [500, ''],
    [502, ' \n'],
    [409, ''],
  ]) {
    await space.run('api.script', { route: 'download', once: [{ status, text }] });
    await page.getByRole('button', { name: '下载到电脑 docs/report.pdf' }).click();
    await untilText(page, `请求失败（HTTP ${status}）`);
    assert.equal(await page.locator('.notice').innerText(), `请求失败（HTTP ${status}）`);
    await page.locator('.notice').click();
  }
  assert.deepEqual(page.errors, []);
});

// Sizes a listing cannot truly have, written into the body as the server sent them.
const ODD_SIZES = [
  ['1e308', '未知大小'],
  ['1e999', '未知大小'],
  ['1e21', '未知大小'],
  ['-0.5', '未知大小'],
  ['9007199254740991', '8589934592.0 MB'],
  ['5368709120', '5120.0 MB'],
  ['1536.75', '1.5 KB'],
];

test('sizes that cannot be true show as unknown, and a task never shows more fetched than its size', async () => {
  const entries = ODD_SIZES.map(([size], i) => `"f${i}":{"Path":"f${i}","Size":${size}}`);
  const tasks = [
    '"over":{"Path":"over","Size":2048,"Status":"下载中","Done":1e300}',
    '"past":{"Path":"past","Size":2048,"Status":"下载中","Done":4096}',
    '"lost":{"Path":"lost","Size":1e999,"Status":"等待中","Done":1024}',
    '"neg":{"Path":"neg","Size":-1,"Status":"下载中","Done":-7}',
  ];
  const body = `{"auto":"","warning":"","local":[],"cloud":{${entries}},"tasks":{${tasks}}}`;
  await space.run('api.script', { route: 'state', answer: { status: 200, text: body } });
  const page = await openWithState(null);
  await nav(page, 'PikPak');
  await page.locator('.file-list .row').first().waitFor();
  assert.deepEqual(
    (await rows(page)).map((r) => r.line.trim()),
    ODD_SIZES.map(([, shown]) => shown),
  );
  await nav(page, '下载任务');
  assert.deepEqual(
    (await rows(page)).map((r) => [r.path, r.line, r.progress]),
    [
      ['over', '2.0 KB  · 下载中 未知大小', [2048, null]],
      ['past', '2.0 KB  · 下载中 2.0 KB', [2048, 2048]],
      ['lost', '未知大小  · 等待中 1.0 KB', [1, null]],
      ['neg', '未知大小  · 下载中 未知大小', [1, null]],
    ],
  );
  assert.deepEqual(page.errors, []);
});

test('the cloud line shows the warning first, else the manual line; empty lists say so', async () => {
  const page = await openWithState(deviceState({ warning: 'rclone: 无法列出文件' }));
  await nav(page, 'PikPak');
  await page.getByText('rclone: 无法列出文件').waitFor();
  await page.getByText('暂无文件').waitFor();
  await nav(page, '下载任务');
  await page.getByText('暂无任务').waitFor();
  await space.run('api.state', { state: deviceState() });
  await pass(page, 4000);
  await untilAnswers(page, '/api/state', 2);
  await nav(page, 'PikPak');
  await page.getByText('手动选择文件下载到 Windows').waitFor();
});

const ROWS = [
  {
    id: 'r1',
    dataset: '<img src=x onerror="window.__pwned=1">',
    created: 'not a date',
    data: { note: '<b>bold</b>', nested: { a: [1, null] }, nothing: null, n: 42, flag: true },
  },
  { id: 'r2', dataset: '账单', created: Date.UTC(2026, 0, 15, 4, 30), data: { 金额: '12.50' } },
  { id: 'r3', dataset: '日记', created: '2026-02-20T09:00:00Z', data: {} },
];

test('the overview: metrics, task and record cards, their buttons', async () => {
  await space.run('session.records', { rows: ROWS });
  const page = await openWithState();
  await untilText(page, '最新导入');
  const metrics = await page
    .locator('.metrics button')
    .evaluateAll((list) => list.map((b) => b.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(metrics, ['网盘文件 5', '本地文件 2', '进行中 2', '近期记录 3']);
  const lines = await page
    .locator('.summary article')
    .first()
    .locator('.line')
    .evaluateAll((list) =>
      list.map((b) => [b.querySelector('span').textContent, b.querySelector('.task-state').dataset.status]),
    );
  assert.deepEqual(lines, [
    ['big.iso', '下载中'],
    ['queued.zip', '等待中'],
    [CLIP, '完成'],
    ['broken.bin', '失败'],
  ]);
  const records = await page
    .locator('.summary article')
    .nth(1)
    .locator('.line')
    .evaluateAll((list) =>
      list.map((b) => [b.querySelector('span').textContent, b.querySelector('small').textContent]),
    );
  assert.deepEqual(records, [
    [ROWS[0].dataset, 'not a date'],
    ['账单', '1月15日'],
    ['日记', '2月20日'],
  ]);
  assert.equal(await page.locator('.summary img').count(), 0);
  await screenshot(page, 'space-overview');

  await page.getByRole('button', { name: '查看全部' }).click();
  assert.equal(await page.locator('h1').innerText(), '下载任务');
  await nav(page, '首页');
  await page.locator('.metrics button').filter({ hasText: '近期记录' }).click();
  assert.equal(await page.locator('h1').innerText(), '数据看板');
  assert.deepEqual(page.errors, []);
});

test('the overview without a device, and without tasks', async () => {
  const page = await openWithState(null, { off: ['数据看板'] });
  await untilText(page, '设备未连接');
  const metrics = await page
    .locator('.metrics button')
    .evaluateAll((list) => list.map((b) => b.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(metrics, ['网盘文件 —', '本地文件 —', '进行中 —']);
  assert.equal(await page.locator('.summary article').count(), 1);
  await page.getByRole('button', { name: '检查连接' }).click();
  assert.equal(await page.locator('h1').innerText(), '我的设备');
  await page.getByText('无法连接。请检查 Windows 后台代理、服务地址与设备密钥。').waitFor();

  await space.run('api.state', { state: deviceState() });
  await pass(page, 4000);
  await untilAnswers(page, '/api/state', 2);
  await nav(page, '首页');
  await page.getByText('暂无下载任务').waitFor();
  await page.getByRole('button', { name: '打开 PikPak' }).click();
  assert.equal(await page.locator('h1').innerText(), 'PikPak');
});

test('record values that look like markup stay text; dates that do not parse show as written', async () => {
  await space.run('session.records', { rows: ROWS });
  const page = await openWithState();
  await nav(page, '数据看板');
  await page.locator('.grid article').first().waitFor();
  const cards = await page.locator('.grid article').evaluateAll((list) =>
    list.map((card) => ({
      head: [card.querySelector('header b').textContent, card.querySelector('header small').textContent],
      values: [...card.children].slice(1).map((el) => el.textContent),
      elements: card.querySelectorAll('img, b:not(header b), script').length,
    })),
  );
  assert.deepEqual(cards[0], {
    head: [ROWS[0].dataset, 'not a date'],
    values: ['note', '<b>bold</b>', 'nested', '{"a":[1,null]}', 'nothing', 'null', 'n', '42', 'flag', 'true'],
    elements: 0,
  });
  const expectDate = (ms) => page.evaluate((t) => new Date(t).toLocaleString(), ms);
  assert.deepEqual(cards[1].head, ['账单', await expectDate(ROWS[1].created)]);
  assert.deepEqual(cards[1].values, ['金额', '12.50']);
  assert.deepEqual(cards[2].head, ['日记', await expectDate(Date.parse(ROWS[2].created))]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await screenshot(page, 'space-records');
  assert.deepEqual(page.errors, []);
});

test('bodies of another shape count as failed reads', async () => {
  await space.run('api.script', { route: 'state', answer: { status: 200, json: { ...STATE, cloud: [] } } });
  await space.run('api.script', { route: 'records', answer: { status: 200, json: { rows: ROWS } } });
  const page = await openSpace(env.browser, space, { signedIn: true });
  // The login check itself did not pass, so the Login screen tells why.
  await until(page, async () => (await page.locator('[role=alert]').count()) > 0, { what: 'Login screen' });
  assert.equal(await page.locator('[role=alert]').textContent(), '无法读取数据，请检查服务器连接');

  await space.run('api.script', { route: 'records', answer: null });
  await space.run('session.records', { rows: ROWS });
  const again = await openSpace(env.browser, space, { signedIn: true });
  await untilMain(again);
  await untilAnswers(again, '/api/state', 1);
  await untilText(again, '下载设备 未连接');
  await space.run('api.script', { route: 'records', answer: { status: 200, json: [1, 2] } });
  await pass(again, 4000);
  await untilAnswers(again, '/api/records', 3);
  await untilText(again, '看板暂时无法刷新');
  await nav(again, 'PikPak');
  await again.getByText('下载设备未连接，请在本地空间的「我的设备」中启动 Agent。').waitFor();
  assert.deepEqual(again.errors, []);
});

test('My device and the Sync guide', async () => {
  const page = await openWithState(deviceState({ auto: '', warning: '' }));
  await nav(page, '我的设备');
  const card = await page.locator('.content article').innerText();
  for (const text of [
    'Windows 下载设备',
    '已连接到设备代理',
    '自动下载目录　未启用',
    'PikPak　已读取文件列表',
    '设备每 5 分钟扫描一次网盘，也可在 PikPak 页面手动刷新。',
  ]) {
    assert.ok(card.includes(text), `${text} in ${card}`);
  }
  await nav(page, '文件同步');
  const guide = await page.locator('.content article').innerText();
  for (const text of [
    'Syncthing',
    '单向下发',
    'VPS 设为「仅发送」，Mac 或 Windows 设为「仅接收」。',
    '双向同步',
    '默认本机管理地址　127.0.0.1:8384',
  ]) {
    assert.ok(guide.includes(text), `${text} in ${guide}`);
  }
});
