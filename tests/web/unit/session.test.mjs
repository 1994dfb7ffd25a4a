import assert from 'node:assert/strict';
import { test } from 'node:test';
import { initialSession, sessionReducer } from '../../../web/src/app/session';
import { CONNECTING, OFFLINE, ONLINE } from '../../../web/src/space/actions';
import { EMPTY_STORE } from '../../../web/src/plugins/store';

const storeA = { off: [], plugins: [{ id: 'org.example.a' }] };
const storeB = { off: ['org.example.b'], plugins: [{ id: 'org.example.b' }] };
const device = { auto: '', cloud: [], local: [], tasks: [], warning: '' };
const rowsA = [{ id: 1, dataset: 'd', created: 't', data: {} }];
const rowsB = [{ id: 2, dataset: 'e', created: 'u', data: {} }];

// A session with every field set, so a case shows both what an action
// changes and that it leaves the rest alone.
const full = () => ({
  store: storeA,
  storeLoaded: true,
  loggedIn: null,
  deviceState: device,
  connection: ONLINE,
  rows: rowsA,
  message: 'm',
  boardMessage: 'b',
});

test('session: each action changes its own fields and nothing else', () => {
  const cases = [
    // action → the fields that differ from the full session afterwards
    [{ type: 'store-loaded', store: storeB }, { store: storeB }],
    [{ type: 'store-loaded', store: null }, { message: '无法读取插件配置，请检查存储和插件签名' }],
    [{ type: 'store-saved', store: storeB }, { store: storeB }],
    [{ type: 'message', text: 'x' }, { message: 'x' }],
    [{ type: 'message', text: '' }, { message: '' }],
    [{ type: 'board-message', text: 'y' }, { boardMessage: 'y' }],
    [{ type: 'dismiss' }, { message: '', boardMessage: '' }],
    [{ type: 'logged-in' }, { loggedIn: true }],
    [{ type: 'unreachable' }, { loggedIn: false, message: '无法读取数据，请检查服务器连接' }],
    [{ type: 'logout' }, { loggedIn: false, deviceState: null, rows: [], connection: CONNECTING }],
    // Only the state channel sets the connection text; other reads keep it.
    [{ type: 'device', state: null }, { deviceState: null }],
    [
      { type: 'device', state: null, connection: OFFLINE },
      { deviceState: null, connection: OFFLINE },
    ],
    [
      { type: 'records', rows: rowsB },
      { rows: rowsB, boardMessage: '', loggedIn: true },
    ],
    [{ type: 'rows-cleared' }, { rows: [] }],
  ];
  for (const [action, changes] of cases) {
    const before = full();
    const after = sessionReducer(before, action);
    assert.deepEqual(after, { ...full(), ...changes }, JSON.stringify(action));
    assert.deepEqual(before, full(), `${action.type} changed the session it was given`);
  }
});

test('session: the same device state read again leaves the session as it was, so nothing is drawn again', () => {
  const before = full();
  const same = { ...device, cloud: [...device.cloud] };
  assert.equal(sessionReducer(before, { type: 'device', state: same, connection: ONLINE }), before);
  const other = { ...device, warning: 'w' };
  assert.equal(sessionReducer(before, { type: 'device', state: same, connection: OFFLINE }).connection, OFFLINE);
  assert.deepEqual(sessionReducer(before, { type: 'device', state: other, connection: ONLINE }).deviceState, other);
});

test('session: the first answers of the space decide the login, which records also prove', () => {
  const cases = [
    // mode, actions → loggedIn, message
    [{ hosted: true, local: true }, [], true, ''],
    [{ hosted: false, local: false }, [], null, ''],
    [{ hosted: false, local: false }, [{ type: 'logged-in' }], true, ''],
    [{ hosted: false, local: false }, [{ type: 'unreachable' }], false, '无法读取数据，请检查服务器连接'],
    [{ hosted: false, local: false }, [{ type: 'records', rows: rowsA }], true, ''],
    [
      { hosted: false, local: false },
      [{ type: 'unreachable' }, { type: 'records', rows: rowsA }],
      true,
      '无法读取数据，请检查服务器连接',
    ],
    [{ hosted: false, local: false }, [{ type: 'logged-in' }, { type: 'logout' }], false, ''],
  ];
  for (const [mode, actions, loggedIn, message] of cases) {
    const s = actions.reduce(sessionReducer, initialSession(mode));
    assert.deepEqual(
      [s.loggedIn, s.message],
      [loggedIn, message],
      `${JSON.stringify(mode)} ${JSON.stringify(actions)}`,
    );
  }
  const first = initialSession({ hosted: false, local: false });
  assert.deepEqual(first, {
    store: EMPTY_STORE,
    storeLoaded: false,
    loggedIn: null,
    deviceState: null,
    connection: CONNECTING,
    rows: [],
    message: '',
    boardMessage: '',
  });
});
