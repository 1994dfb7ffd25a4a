import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPluginStore, visiblePages } from '../../../web/src/plugins/store';

const ids = (store, local) => visiblePages(store, local).map((p) => p.id);

test('visible pages: table order, remote-only pages never local, core pages never off', () => {
  const none = { off: [], plugins: [] };
  assert.deepEqual(ids(none, false), [
    '首页',
    'PikPak',
    '本地文件',
    '下载任务',
    '数据看板',
    '文件同步',
    '我的设备',
    '插件中心',
    '设置',
  ]);
  assert.deepEqual(ids(none, true), ['首页', '文件同步', '我的设备', '插件中心', '设置']);
  const off = { off: ['PikPak', '文件同步', '首页', '设置', '插件中心', '我的设备', '按键重映射'], plugins: [] };
  assert.deepEqual(ids(off, false), ['首页', '本地文件', '下载任务', '数据看板', '我的设备', '插件中心', '设置']);
  assert.deepEqual(ids(off, true), ['首页', '我的设备', '插件中心', '设置']);
  for (const p of visiblePages(none, false)) assert.equal(p.name, p.id);
});

test('loading the stored store', async () => {
  assert.deepEqual(await loadPluginStore(null), { off: [], plugins: [] });
  assert.deepEqual(await loadPluginStore(''), { off: [], plugins: [] });
  assert.deepEqual(await loadPluginStore('{"off":["PikPak","x"],"plugins":[]}'), { off: ['PikPak', 'x'], plugins: [] });
  await assert.rejects(loadPluginStore('{"off":'), SyntaxError);
  for (const text of [
    'null',
    '[]',
    '{"off":{},"plugins":[]}',
    '{"off":[]}',
    '{"plugins":[]}',
    JSON.stringify({ off: [], plugins: Array(51).fill({}) }),
  ]) {
    await assert.rejects(loadPluginStore(text), { message: '插件配置损坏' }, text);
  }
});

test('a stored plugin that cannot be verified fails the whole load', async () => {
  await assert.rejects(loadPluginStore(JSON.stringify({ off: [], plugins: [{ current: { source: {} } }] })));
});
