// Install, upgrade, rollback and grants; the stored store read back and
// verified anew; the visible pages.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { hasGrant, installInto, installPlugin, rollbackPlugin } from '../../../web/src/plugins/installed';
import { verifyPackage } from '../../../web/src/plugins/package';
import { loadPluginStore, visiblePages } from '../../../web/src/plugins/store';
import { makePublisher, manifest, sign } from './packages.mjs';

const alice = makePublisher();
const mallory = makePublisher();
const pkg = (view, changes = {}, publisher = alice) => verifyPackage(sign(publisher, manifest(view, changes)));

test('install, upgrade and rollback', async () => {
  const v100 = await pkg('note');
  const fresh = installPlugin(v100);
  assert.deepEqual(fresh, { current: v100, grants: ['storage'], enabled: true, data: '' });
  assert.equal('previous' in fresh, false);

  // An upgrade switches the plugin on, grants again, keeps the data and the old package.
  const used = { ...fresh, enabled: false, grants: [], data: '草稿' };
  const v101 = await pkg('note', { version: '1.0.1' });
  const upgraded = installPlugin(v101, used);
  assert.deepEqual(upgraded, { current: v101, previous: v100, grants: ['storage'], enabled: true, data: '草稿' });
  // One level only: the next upgrade replaces the rollback target.
  const v110 = await pkg('note', { version: '1.10.0' });
  assert.equal(installPlugin(v110, upgraded).previous, v101);

  const cases = [
    [await pkg('note'), '请使用更高版本'],
    [await pkg('note', { version: '0.9.9' }), '请使用更高版本'],
    [await pkg('note', { version: '2.0.0' }, mallory), '发布者或插件标识发生变化'],
    [await pkg('note', { version: '0.0.1' }, mallory), '发布者或插件标识发生变化'],
    [await pkg('note', { version: '2.0.0', id: 'org.example.other' }), '发布者或插件标识发生变化'],
  ];
  for (const [next, text] of cases) assert.throws(() => installPlugin(next, fresh), { message: text });
  // Numbers, not texts, are compared.
  const v190 = installPlugin(await pkg('note', { version: '1.9.0' }));
  assert.equal(installPlugin(v110, v190).current, v110);
  const lower = await pkg('note', { version: '1.9.0' });
  assert.throws(() => installPlugin(lower, installPlugin(v110)), { message: '请使用更高版本' });

  const back = rollbackPlugin({ ...upgraded, enabled: false });
  assert.deepEqual(back, { current: v100, grants: ['storage'], enabled: false, data: '草稿' });
  assert.throws(() => rollbackPlugin(back), { message: '没有可回滚版本' });
});

test('a package joins the list: each name once, at most 50 plugins, an upgrade in its place', async () => {
  const note = installPlugin(await pkg('note'));
  const counter = installPlugin(await pkg('counter'));
  const list = [note, counter];
  const ids = (plugins) => plugins.map((p) => `${p.current.manifest.id}@${p.current.manifest.version}`);
  const many = Array.from({ length: 50 }, (_, i) => ({
    ...counter,
    current: { ...counter.current, manifest: { ...counter.current.manifest, id: `x${i}`, name: `x${i}` } },
  }));

  const cases = [
    [
      'a new plugin comes last',
      list,
      await pkg('records'),
      ['org.example.note@1.0.0', 'org.example.counter@1.0.0', 'org.example.records@1.0.0'],
    ],
    [
      'an upgrade keeps its place',
      list,
      await pkg('note', { version: '1.1.0' }),
      ['org.example.note@1.1.0', 'org.example.counter@1.0.0'],
    ],
    [
      'an upgrade may keep its own name',
      list,
      await pkg('counter', { version: '2.0.0', name: 'Test counter' }),
      ['org.example.note@1.0.0', 'org.example.counter@2.0.0'],
    ],
    ["a built-in page's name", list, await pkg('records', { name: '首页' }), '名称已被占用'],
    ["another plugin's name", list, await pkg('records', { name: 'Test note' }), '名称已被占用'],
    [
      'an upgrade to a name taken by another',
      list,
      await pkg('note', { version: '1.1.0', name: 'Test counter' }),
      '名称已被占用',
    ],
    [
      'a name taken before an older version',
      list,
      await pkg('note', { version: '0.1.0', name: 'Test counter' }),
      '名称已被占用',
    ],
    ['an upgrade that is not higher', list, await pkg('note'), '请使用更高版本'],
    ['a 51st plugin', many, await pkg('records'), '最多安装 50 个插件'],
    [
      'an upgrade among 50',
      [...many.slice(1), note],
      await pkg('note', { version: '1.1.0' }),
      [...ids(many.slice(1)), 'org.example.note@1.1.0'],
    ],
  ];
  for (const [name, plugins, next, want] of cases) {
    if (typeof want === 'string') assert.throws(() => installInto(plugins, next), { message: want }, name);
    else assert.deepEqual(ids(installInto(plugins, next)), want, name);
  }
  // The list given stays as it was.
  assert.deepEqual(ids(list), ['org.example.note@1.0.0', 'org.example.counter@1.0.0']);
});

test('grants: enabled, granted and listed by the current manifest', async () => {
  const note = installPlugin(await pkg('note'));
  assert.equal(hasGrant(note, 'storage'), true);
  assert.equal(hasGrant({ ...note, enabled: false }, 'storage'), false);
  assert.equal(hasGrant({ ...note, grants: [] }, 'storage'), false);
  assert.equal(hasGrant({ ...note, grants: ['storage', 'device.summary'] }, 'device.summary'), false);
  // Rolling back to a manifest without the permission drops its grant.
  const device = installPlugin(await pkg('device', { id: 'org.example.switch' }));
  const switched = { ...installPlugin(await pkg('note', { id: 'org.example.switch', version: '1.0.1' }), device) };
  assert.deepEqual(switched.grants, ['storage']);
  assert.deepEqual(rollbackPlugin(switched).grants, []);
});

const stored = (plugins, off = []) => JSON.stringify({ off, plugins });

test('a stored store is read back from its sources alone', async () => {
  const note = await pkg('note');
  const older = await pkg('counter', { version: '0.1.0' });
  const counter = await pkg('counter');
  const forged = { ...note, manifest: { ...note.manifest, name: '伪造' }, fingerprint: mallory.fingerprint };
  const store = await loadPluginStore(
    stored(
      [
        { current: forged, grants: ['storage', 'device.summary'], enabled: true, data: 'text' },
        { current: counter, previous: older, grants: 'storage', enabled: 'true', data: 5 },
      ],
      ['PikPak'],
    ),
  );
  assert.deepEqual(store, {
    off: ['PikPak'],
    plugins: [
      { current: note, grants: ['storage'], enabled: true, data: 'text' },
      { current: counter, previous: older, grants: [], enabled: false, data: '' },
    ],
  });
  assert.equal(store.plugins[0].current.manifest.name, 'Test note');
});

test('a stored store with one bad entry is unreadable as a whole', async () => {
  const note = await pkg('note');
  const otherKey = await pkg('note', { version: '0.9.0' }, mallory);
  const otherId = await pkg('note', { id: 'org.example.else', version: '0.9.0' });
  const badSignature = { ...note, source: { ...note.source, signature: (await pkg('counter')).source.signature } };
  const plain = { current: note, grants: [], enabled: true, data: '' };
  const cases = [
    [stored([{ ...plain, previous: otherKey }]), '回滚包无效'],
    [stored([{ ...plain, previous: otherId }]), '回滚包无效'],
    [stored([plain, { ...plain, enabled: false }]), '插件配置损坏'],
    [stored([plain, { current: badSignature }]), '插件签名无效'],
    [stored([{ ...plain, previous: null }]), '插件封装无效'],
    [stored([null]), '插件封装无效'],
    [stored(Array(51).fill(plain)), '插件配置损坏'],
  ];
  for (const [text, message] of cases) await assert.rejects(loadPluginStore(text), { message }, text.slice(0, 100));
});

test('visible pages: built-in rows in table order, then enabled plugins the mode allows', async () => {
  const plugin = async (view, enabled = true) => ({ ...installPlugin(await pkg(view)), enabled });
  const store = {
    off: ['PikPak', '文件同步', '首页', '设置', '插件中心', '我的设备', '按键重映射'],
    plugins: [
      await plugin('device'),
      await plugin('note'),
      await plugin('counter', false),
      await plugin('records'),
      await plugin('calculator'),
    ],
  };
  const pages = (local) => visiblePages(store, local).map((p) => `${p.id}=${p.name}`);
  assert.deepEqual(pages(false), [
    '首页=首页',
    '本地文件=本地文件',
    '下载任务=下载任务',
    '数据看板=数据看板',
    '我的设备=我的设备',
    '插件中心=插件中心',
    '设置=设置',
    'plugin:org.example.device=Test device',
    'plugin:org.example.note=Test note',
    'plugin:org.example.records=Test records',
    'plugin:org.example.calculator=Test calculator',
  ]);
  assert.deepEqual(pages(true), [
    '首页=首页',
    '我的设备=我的设备',
    '插件中心=插件中心',
    '设置=设置',
    'plugin:org.example.note=Test note',
    'plugin:org.example.calculator=Test calculator',
  ]);
});

test('a counter counts data that is not a finite number as 0', async () => {
  const { counterValue } = await import('../../../web/src/plugins/PluginView');
  const cases = [
    ['', 0],
    ['  ', 0],
    ['abc', 0],
    ['NaN', 0],
    ['Infinity', 0],
    ['1e999', 0],
    ['5', 5],
    ['-3', -3],
    [' 7 ', 7],
  ];
  for (const [data, want] of cases) assert.equal(counterValue(data), want, JSON.stringify(data));
});
