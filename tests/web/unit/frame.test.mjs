import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runMode } from '../../../web/src/mode';
import { landing, pageTitle } from '../../../web/src/frame/pages';
import { matchPages, stepIndex } from '../../../web/src/app/palette';
import { readAppearance, writeAppearance } from '../../../web/src/app/appearance';

test('run mode: hosted needs the shell scheme or http(s), localhost and the bridge; local also by ?local=1', () => {
  const cases = [
    // protocol, hostname, search, bridge → hosted, local
    ['torvane-app:', 'localhost', '', true, true, true],
    ['https:', 'localhost', '', true, true, true],
    ['http:', 'localhost', '', true, true, true],
    ['torvane-app:', 'localhost', '', false, false, false],
    ['http:', '127.0.0.1', '', true, false, false],
    ['https:', 'space.example', '', true, false, false],
    ['file:', 'localhost', '', true, false, false],
    ['https:', 'space.example', '?local=1', false, false, true],
    ['https:', 'space.example', '?a=2&local=1', false, false, true],
    ['https:', 'space.example', '?local=true', false, false, false],
    ['https:', 'space.example', '?local=01', false, false, false],
    ['https:', 'space.example', '?LOCAL=1', false, false, false],
  ];
  for (const [protocol, hostname, search, bridge, hosted, local] of cases) {
    assert.deepEqual(
      runMode({ protocol, hostname, search }, bridge),
      { hosted, local },
      `${protocol}//${hostname}/${search} bridge=${bridge}`,
    );
  }
});

const pages = ['首页', 'PikPak', '文件同步', '设置'].map((id) => ({ id, name: id, icon: null }));

test('go lands on a visible page, anything else on the Home page', () => {
  assert.equal(landing('PikPak', pages), 'PikPak');
  assert.equal(landing('数据看板', pages), '首页');
  assert.equal(landing('plugin:org.example.x', pages), '首页');
  assert.equal(landing('', pages), '首页');
});

test('title: Home by mode, a plugin by its name, everything else by its id', () => {
  assert.equal(pageTitle('首页', true), '本地空间');
  assert.equal(pageTitle('首页', false), '空间概览');
  assert.equal(pageTitle('plugin:org.example.calc', true, '计算器'), '计算器');
  assert.equal(pageTitle('plugin:org.example.gone', true), 'plugin:org.example.gone');
  assert.equal(pageTitle('设置', false), '设置');
});

test('palette matches names ignoring letter case, in page order', () => {
  assert.deepEqual(
    matchPages(pages, '').map((p) => p.id),
    ['首页', 'PikPak', '文件同步', '设置'],
  );
  assert.deepEqual(
    matchPages(pages, 'pIK').map((p) => p.id),
    ['PikPak'],
  );
  assert.deepEqual(
    matchPages(pages, '同步').map((p) => p.id),
    ['文件同步'],
  );
  assert.deepEqual(matchPages(pages, 'zzz'), []);
});

test('palette arrows wrap at both ends', () => {
  assert.equal(stepIndex(2, 1, 3), 0);
  assert.equal(stepIndex(0, -1, 3), 2);
  assert.equal(stepIndex(1, 1, 3), 2);
  assert.equal(stepIndex(0, 1, 1), 0);
});

test('appearance: absent or unreadable storage means system; a stored value is taken as it is', () => {
  const store = (value) => () => ({ getItem: (k) => (k === 'appearance' ? value : null) });
  assert.equal(readAppearance(store(null)), 'system');
  assert.equal(readAppearance(store('dark')), 'dark');
  assert.equal(readAppearance(store('blue')), 'blue');
  assert.equal(
    readAppearance(() => {
      throw new Error('SecurityError');
    }),
    'system',
  );
  assert.equal(
    readAppearance(() => ({
      getItem() {
        throw new Error('denied');
      },
    })),
    'system',
  );
  assert.doesNotThrow(() =>
    writeAppearance(
      () => ({
        setItem() {
          throw new Error('QuotaExceededError');
        },
      }),
      'dark',
    ),
  );
});
