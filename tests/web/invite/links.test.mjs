import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeInviteLink, parseInviteLink } from '../../../web/src/invite/link';
import { startDeepLinkWatcher } from '../../../web/src/invite/deep-link-watcher';
import { frameSize } from '../../../web/src/invite/qr';
import { INVITES, ROUND_TRIP_NAMES } from '../spaces/cases.mjs';

const outcome = (fn) => {
  try {
    return fn();
  } catch (e) {
    return { error: e.message };
  }
};

test('parseInviteLink: form, keys, limit, and never pairing', () => {
  for (const [link, want] of INVITES) {
    assert.deepEqual(
      outcome(() => parseInviteLink(link)),
      want,
      link.slice(0, 80),
    );
  }
});

test('makeInviteLink then parseInviteLink gives the space back, pairing dropped', () => {
  for (const name of ROUND_TRIP_NAMES) {
    const space = { origin: 'https://space.example.com:8443', name, pair: true };
    const link = makeInviteLink(space);
    assert.match(link, /^torvane:\/\/join\?server=https%3A%2F%2Fspace\.example\.com%3A8443&name=[A-Za-z0-9*._%+-]*$/);
    assert.deepEqual(parseInviteLink(link), { ...space, pair: false }, name);
  }
  assert.equal(
    makeInviteLink({ origin: 'https://s.example', name: '家 a', pair: false }),
    'torvane://join?server=https%3A%2F%2Fs.example&name=%E5%AE%B6+a',
  );
  assert.throws(() => makeInviteLink({ origin: 'https://localhost:8443', name: 'x', pair: false }), {
    message: '不支持此服务地址',
  });
});

test('frame size: at most 1280 on the longer side, never enlarged, halves up', () => {
  assert.deepEqual(frameSize(4000, 3000), [1280, 960]);
  assert.deepEqual(frameSize(1000, 800), [1000, 800]);
  assert.deepEqual(frameSize(3000, 4000), [960, 1280]);
  assert.deepEqual(frameSize(2560, 5), [1280, 3]);
  assert.deepEqual(frameSize(2560, 3), [1280, 2]);
  assert.deepEqual(frameSize(1280, 1280), [1280, 1280]);
});

// A deep-link facility whose answers the test hands out by hand.
function facility() {
  const f = { handlers: [], undone: 0 };
  f.current = () => new Promise((resolve, reject) => Object.assign(f, { answer: resolve, fail: reject }));
  f.listen = (handler) =>
    new Promise((resolve, reject) => {
      f.handlers.push(handler);
      f.subscribed = () =>
        resolve(() => {
          f.undone++;
        });
      f.refuse = reject;
    });
  return f;
}
const settle = () => new Promise((r) => setTimeout(r, 0));

function watch(f) {
  const seen = { incoming: 'pending', links: [] };
  const stop = startDeepLinkWatcher(
    f,
    (link) => seen.links.push(link),
    (update) => {
      seen.incoming = update(seen.incoming);
    },
  );
  return { seen, stop };
}

test('deep links: the first torvane entry of the start links, then of each new start', async () => {
  const f = facility();
  const { seen, stop } = watch(f);
  await settle();
  f.subscribed();
  f.answer(['https://elsewhere.example/', 'torvane://join?server=a', 'torvane://join?server=b']);
  await settle();
  assert.equal(seen.incoming, 'torvane://join?server=a');
  assert.deepEqual(seen.links, ['torvane://join?server=a']);

  seen.incoming = '';
  f.handlers[0](['torvane:anything']);
  f.handlers[0](['https://x.example/', 42]);
  f.handlers[0]('torvane:not-a-list');
  assert.equal(seen.incoming, 'torvane:anything');
  assert.deepEqual(seen.links, ['torvane://join?server=a', 'torvane:anything']);

  stop();
  assert.equal(f.undone, 1);
  f.handlers[0](['torvane:late']);
  assert.equal(seen.incoming, 'torvane:anything');
});

test('deep links: pending ends with the answer, a failure, or nothing found', async () => {
  for (const end of [(f) => f.answer(null), (f) => f.answer(['TORVANE://x']), (f) => f.fail(new Error('refused'))]) {
    const f = facility();
    const { seen } = watch(f);
    await settle();
    f.refuse(new Error('no events'));
    assert.equal(seen.incoming, 'pending');
    end(f);
    await settle();
    assert.equal(seen.incoming, '');
    assert.deepEqual(seen.links, []);
  }
});

test('deep links: a subscription completing after the end is undone at once, late answers ignored', async () => {
  const f = facility();
  const { seen, stop } = watch(f);
  await settle();
  stop();
  f.subscribed();
  f.answer(['torvane://join?server=late']);
  await settle();
  assert.equal(f.undone, 1);
  assert.equal(seen.incoming, 'pending');
  assert.deepEqual(seen.links, []);
});
