// The link through an HTTP proxy: always a CONNECT tunnel, whether the proxy
// is the agent's own setting or comes from the environment.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createConnectProxy } from '../fixtures/connect-proxy/proxy.js';
import { createSpaceServer } from '../fixtures/space-server/server.js';
import * as h from './harness.mjs';

// "space.test" exists only in the proxy's map, so a link to it that works
// went through the proxy.
async function setup(t, { tls = true, refuse = null } = {}) {
  const key = h.newKey();
  const space = await createSpaceServer({ routes: false, key, tls });
  t.after(() => space.close());
  const proxy = await createConnectProxy({ map: { 'space.test:443': `127.0.0.1:${space.port}` }, refuse });
  t.after(() => proxy.close());
  const dirs = h.makeFolders(t);
  const env = (vars) =>
    h.baseEnv(dirs, {
      SSL_CERT_FILE: space.certificates?.authorityFile,
      TORVANE_TEST_BACKOFF_FIRST_MS: '100',
      ...vars,
    });
  return { key, space, proxy, env };
}

async function linkWorks(agent, space) {
  await agent.waitForLine('设备已连接');
  const r = await space.link.current.request({ path: '/api/state' });
  assert.equal(r.status, 200);
}

describe('proxies', { concurrency: true }, () => {
  test('TORVANE_SERVER_PROXY tunnels the dial to a named host', async (t) => {
    const { key, space, proxy, env } = await setup(t);
    const agent = h.startAgent(t, env({ SERVER_URL: 'https://space.test', TORVANE_SERVER_PROXY: proxy.url }), {
      keyLine: key,
    });
    await linkWorks(agent, space);
    assert.deepEqual(
      proxy.targets.map((e) => e.target),
      ['space.test:443'],
    );
    assert.equal(space.log.entries.find((e) => e.event === 'dial').host, 'space.test');
  });

  test('TORVANE_SERVER_PROXY takes loopback dials too', async (t) => {
    const { key, space, proxy, env } = await setup(t, { tls: false });
    const agent = h.startAgent(t, env({ SERVER_URL: space.origin, TORVANE_SERVER_PROXY: `${proxy.url}/ignored` }), {
      keyLine: key,
    });
    await linkWorks(agent, space);
    assert.deepEqual(
      proxy.targets.map((e) => e.target),
      [`127.0.0.1:${space.port}`],
    );
  });

  test('HTTPS_PROXY from the environment tunnels wss, but never to loopback', async (t) => {
    const { key, space, proxy, env } = await setup(t);
    const viaProxy = h.startAgent(t, env({ SERVER_URL: 'https://space.test', HTTPS_PROXY: proxy.url }), {
      keyLine: key,
    });
    await linkWorks(viaProxy, space);
    assert.deepEqual(
      proxy.targets.map((e) => e.target),
      ['space.test:443'],
    );
    await viaProxy.stop();

    const direct = h.startAgent(t, env({ SERVER_URL: space.origin, HTTPS_PROXY: proxy.url }), { keyLine: key });
    await linkWorks(direct, space);
    assert.equal(proxy.targets.length, 1, 'the loopback dial went direct');
  });

  test('a proxy that refuses the tunnel fails the dial', async (t) => {
    const { key, space, proxy, env } = await setup(t, { refuse: 403 });
    const agent = h.startAgent(t, env({ SERVER_URL: 'https://space.test', TORVANE_SERVER_PROXY: proxy.url }), {
      keyLine: key,
    });
    await agent.waitForLine(h.isRetryLine, { count: 2 });
    assert.ok(proxy.targets.length >= 2);
    assert.ok(!space.log.entries.some((e) => e.event === 'dial'));
  });
});
