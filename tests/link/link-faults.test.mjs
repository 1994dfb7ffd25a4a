// A misbehaving space: each fault ends the connection the specified way and
// the agent dials again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { createSpaceServer, now } from '../fixtures/space-server/server.js';
import * as h from './harness.mjs';

async function linked(t, timing = {}) {
  const key = h.newKey();
  const space = await createSpaceServer({ routes: false, key });
  t.after(() => space.close());
  const dirs = h.makeFolders(t);
  const agent = h.startAgent(
    t,
    h.baseEnv(dirs, {
      SERVER_URL: space.origin,
      TORVANE_TEST_BACKOFF_FIRST_MS: '100',
      ...timing,
    }),
    { keyLine: key },
  );
  const open = await space.log.waitFor('link-open');
  return { space, agent, dirs, link: space.link.links.get(open.link) };
}

async function redialled(space, afterLink) {
  return space.log.waitFor('link-open', { match: { link: afterLink + 1 } });
}

describe('faults', { concurrency: true }, () => {
  test('a text message is refused with close code 1003', async (t) => {
    const { space, link } = await linked(t);
    link.fault({ kind: 'text' });
    const closed = await space.log.waitFor('link-closed', { match: { link: link.id } });
    assert.equal(closed.code, 1003);
    await redialled(space, link.id);
  });

  for (const code of [1000, 1001, 4000]) {
    test(`a close with code ${code} is followed by a new dial`, async (t) => {
      const { space, agent, link } = await linked(t);
      link.fault({ kind: 'close', code });
      const closed = await space.log.waitFor('link-closed', { match: { link: link.id } });
      assert.equal(closed.code, code);
      await redialled(space, link.id);
      await agent.waitForLine('设备已连接', { count: 2 });
      assert.deepEqual(agent.messages(), ['设备已连接', h.retryLine('100ms'), '设备已连接']);
    });
  }

  test('a server that closes but never ends the connection is left after the write time-out', async (t) => {
    const { space, agent, link } = await linked(t, {
      TORVANE_TEST_WRITE_TIMEOUT_MS: '1000',
      TORVANE_TEST_READ_IDLE_MS: '60000',
    });
    // The space sends its close and then reads nothing: the agent's answer and
    // its wait for the end of the connection go unheard.
    link.fault({ kind: 'stall' });
    link.fault({ kind: 'close', code: 1000 });
    await redialled(space, link.id);
    await agent.waitForLine('设备已连接', { count: 2 });
    assert.deepEqual(agent.messages(), ['设备已连接', h.retryLine('100ms'), '设备已连接']);
  });

  test('a broken connection is followed by a new dial', async (t) => {
    const { space, link } = await linked(t);
    link.fault({ kind: 'terminate' });
    await redialled(space, link.id);
  });

  test('a quiet link is kept alive by answered PINGs', async (t) => {
    // A starved space may answer a PING late; the link must not be dropped
    // for that here, only kept alive.
    const { space, link } = await linked(t, {
      TORVANE_TEST_READ_IDLE_MS: '300',
      TORVANE_TEST_PING_TIMEOUT_MS: '10000',
    });
    await space.log.waitFor('ping', { match: { link: link.id }, count: 3, timeoutMs: 30000 });
    assert.ok(link.open);
    assert.ok(!space.log.entries.some((e) => e.event === 'link-closed'));
  });

  test('a frozen server gets a PING, then the connection is dropped after the ping time-out', async (t) => {
    // The shipped ping time-out: a starved space's loop can take seconds to
    // answer the PINGs before the freeze, and a shorter one drops the link
    // before the test freezes it.
    const { space, link } = await linked(t, {
      TORVANE_TEST_READ_IDLE_MS: '500',
      TORVANE_TEST_PING_TIMEOUT_MS: '10000',
    });
    await space.log.waitFor('ping', { match: { link: link.id } });
    link.fault({ kind: 'freeze' });
    const ping = await space.log.waitFor('frozen-recv', { match: { link: link.id, ping: true } });
    const closed = await space.log.waitFor('link-closed', { match: { link: link.id } });
    assert.equal(closed.code, 1006, 'dropped without a closing handshake');
    // The space notes the PING when its loop reads it, which on a busy
    // machine can be well after the agent sent it; an agent that does not
    // wait for the answer drops the link as soon as it has sent it.
    assert.ok(closed.t - ping.t >= 5000, `closed ${closed.t - ping.t} ms after the PING`);
    await redialled(space, link.id);
  });

  test('a server that stops reading during a large file is dropped after the write time-out', async (t) => {
    // A starved space can leave the agent's writes unread for seconds before
    // it stalls on purpose; a shorter write time-out drops the link then.
    const { space, link, dirs } = await linked(t, { TORVANE_TEST_WRITE_TIMEOUT_MS: '10000' });
    fs.mkdirSync(dirs.downloads, { recursive: true });
    fs.writeFileSync(path.join(dirs.downloads, 'huge.bin'), '');
    fs.truncateSync(path.join(dirs.downloads, 'huge.bin'), 256 * 1024 * 1024);
    // The space keeps sending PINGs, so only a stuck write can end the link.
    const asked = now();
    const download = link.request({ path: '/api/file?path=huge.bin', stallAfter: 1 << 20, pingWhileStalled: true });
    await assert.rejects(download);
    const stalled = space.log.entries.find((e) => e.event === 'fault' && e.kind === 'stall');
    assert.ok(stalled, 'the space stopped reading');
    const closed = await space.log.waitFor('link-closed', { match: { link: link.id } });
    // No write of the answer can have waited from before it was asked for.
    // (The stall is logged when the space's loop gets to it, and a starved
    // space stops reading before then, so the stall cannot be the mark.)
    assert.ok(closed.t - asked >= 10000, `closed ${closed.t - asked} ms after the request`);
    await redialled(space, link.id);
  });

  test('a connection that outlasted the reset time restarts the back-off', async (t) => {
    // An attempt counts from its dial to its end; a starved agent can take
    // seconds over one that the space closes at once, so the reset time
    // leaves room for that.
    const { space, agent, link } = await linked(t, { TORVANE_TEST_BACKOFF_RESET_MS: '15000' });
    link.fault({ kind: 'close', code: 4000 });
    const second = await redialled(space, link.id);
    space.link.links.get(second.link).fault({ kind: 'close', code: 4000 });
    const third = await redialled(space, second.link);
    await h.sleep(15300);
    space.link.links.get(third.link).fault({ kind: 'close', code: 4000 });
    await redialled(space, third.link);
    assert.deepEqual(agent.messages().filter(h.isRetryLine), ['100ms', '200ms', '100ms'].map(h.retryLine));
  });

  test('a request with a header list past the announced limit is refused on its own stream', async (t) => {
    const { space, link, dirs } = await linked(t);
    fs.mkdirSync(dirs.downloads, { recursive: true });
    const big = Buffer.alloc(32 * 1024 * 1024);
    for (let i = 0; i < big.length; i += 4096) big.writeUInt32LE(i, i);
    fs.writeFileSync(path.join(dirs.downloads, 'big.bin'), big);
    // About 700 KB in fields of 8000 bytes, each below the decoder's own bound.
    const headers = {};
    for (let i = 0; i < 88; i += 1) headers[`x-pad-${i}`] = String(i % 10).repeat(8000);
    const transfer = link.request({ path: '/api/file?path=big.bin' });
    const refused = await link.request({ path: '/api/state', headers }).then(
      (r) => r.status,
      (err) => String(err),
    );
    assert.ok(refused === 431 || /RST_STREAM|NGHTTP2/.test(refused), `refused as ${refused}`);
    const done = await transfer;
    assert.equal(done.status, 200);
    assert.equal(done.sha256, h.sha256hex(big));
    assert.equal((await link.request({ path: '/api/state' })).status, 200, 'the same link still serves');
    assert.equal(
      space.log.entries.find((e) => e.event === 'link-closed' && e.link === link.id),
      undefined,
    );
  });

  test('a header block that decodes to gigabytes ends the link, not hours of decoding', async (t) => {
    const { space, link } = await linked(t);
    assert.equal((await link.request({ path: '/api/state' })).status, 200);
    // One field of 4000 bytes goes into the decoder's table, then two MiB of
    // one-byte references to it: eight gigabytes once decoded.
    const hpackInt = (prefix, bits, n) => {
      const max = (1 << bits) - 1;
      if (n < max) return [prefix | n];
      const out = [prefix | max];
      for (n -= max; n >= 128; n >>= 7) out.push((n & 127) | 128);
      return [...out, n];
    };
    const block = Buffer.concat([
      Buffer.from([0x40, ...hpackInt(0, 7, 1), 0x78, ...hpackInt(0, 7, 4000)]),
      Buffer.alloc(4000, 'a'),
      Buffer.alloc(2 << 20, 0x80 | 62),
    ]);
    const frames = [];
    for (let at = 0; at < block.length; at += 16384) {
      const payload = block.subarray(at, at + 16384);
      const last = at + 16384 >= block.length;
      const head = Buffer.alloc(9);
      head.writeUIntBE(payload.length, 0, 3);
      head[3] = at === 0 ? 0x1 : 0x9; // HEADERS, then CONTINUATION
      head[4] = (at === 0 ? 0x1 : 0) | (last ? 0x4 : 0); // END_STREAM, END_HEADERS
      head.writeUInt32BE(1001, 5);
      frames.push(head, payload);
    }
    link.fault({ kind: 'raw', bytes: Buffer.concat(frames) });
    // Decoded in full, the block would be refused on its own stream and the
    // link would stay.
    await space.log.waitFor('link-closed', { match: { link: link.id }, timeoutMs: 30000 });
    await redialled(space, link.id);
  });
});
