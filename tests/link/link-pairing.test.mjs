// Pairing mode: quiet retries until the space takes the key, the loops start
// with the first connection, and the agent ends when pairing is over.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';
import { createSpaceServer } from '../fixtures/space-server/server.js';
import * as h from './harness.mjs';

// A file under the auto folder shows when the scan loop and the worker run.
function pairingSetup(t) {
  const dirs = h.makeFolders(t);
  fs.mkdirSync(path.join(dirs.cloud, 'auto'));
  fs.writeFileSync(path.join(dirs.cloud, 'auto', 'x.txt'), 'fetched');
  const fetched = path.join(dirs.downloads, 'auto', 'x.txt');
  const env = (vars) =>
    h.baseEnv(dirs, {
      TORVANE_PAIR: '1',
      AUTO_FOLDER: '/auto/',
      TORVANE_TEST_PAIRING_RETRY_MS: '200',
      ...vars,
    });
  return { dirs, fetched, env };
}

describe('pairing', { concurrency: true }, () => {
  test('retries quietly until the digest is posted, then serves; a later 401 ends it with 0', async (t) => {
    const { dirs, fetched, env } = pairingSetup(t);
    const key = h.newKey();
    const space = await createSpaceServer({ routes: false, key: h.newKey() });
    t.after(() => space.close());
    const agent = h.startAgent(t, env({ SERVER_URL: space.origin, TORVANE_TEST_BACKOFF_FIRST_MS: '100' }), {
      keyLine: key,
    });

    await space.log.waitFor('dial', { count: 3 });
    assert.deepEqual(agent.messages(), [], 'no log lines while waiting for the pairing');
    assert.ok(space.log.entries.filter((e) => e.event === 'dial').every((e) => e.status === 401));
    assert.ok(!fs.existsSync(fetched), 'no scan before the first connection');

    space.link.pair(h.sha256hex(key));
    await agent.waitForLine('设备已连接');
    await h.eventually(() => fs.existsSync(fetched), { what: 'the auto folder download' });

    space.link.setPolicy({ policy: { kind: 'status', status: 401 } });
    space.link.current.fault({ kind: 'close', code: 1000 });
    const { code } = await agent.exited;
    assert.equal(code, 0);
    assert.deepEqual(agent.messages(), ['设备已连接', h.retryLine('100ms')]);
    assert.deepEqual(h.processesMentioning(dirs.base), [], 'no rclone left behind');
  });

  test('no connection within the window ends it with 0, silently, without a scan', async (t) => {
    const { fetched, env } = pairingSetup(t);
    const closed = net.createServer();
    await new Promise((r) => closed.listen(0, '127.0.0.1', r));
    const { port } = closed.address();
    await new Promise((r) => closed.close(r));
    const started = performance.now();
    const agent = h.startAgent(
      t,
      env({
        SERVER_URL: `http://127.0.0.1:${port}`,
        TORVANE_TEST_PAIRING_WINDOW_MS: '1500',
      }),
      { keyLine: h.newKey() },
    );
    const { code } = await agent.exited;
    const took = performance.now() - started;
    assert.equal(code, 0);
    assert.ok(took >= 1400 && took < 10000, `ended after ${took} ms`);
    assert.deepEqual(agent.messages(), []);
    assert.ok(!fs.existsSync(fetched));
  });

  test('after a connection, a 500 is retried with the back-off', async (t) => {
    const { env } = pairingSetup(t);
    const key = h.newKey();
    const space = await createSpaceServer({ routes: false, key });
    t.after(() => space.close());
    const agent = h.startAgent(t, env({ SERVER_URL: space.origin, TORVANE_TEST_BACKOFF_FIRST_MS: '100' }), {
      keyLine: key,
    });
    const first = await space.log.waitFor('link-open');
    space.link.setPolicy({ once: [{ kind: 'status', status: 500 }] });
    space.link.links.get(first.link).fault({ kind: 'close', code: 1000 });
    await agent.waitForLine('设备已连接', { count: 2 });
    assert.deepEqual(agent.messages(), ['设备已连接', h.retryLine('100ms'), h.retryLine('200ms'), '设备已连接']);
    assert.equal(agent.child.exitCode, null);
  });
});
