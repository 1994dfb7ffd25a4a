// Dials that fail: bad settings end the agent; refusals, redirects, wrong
// certificates, drops and silence are retried with the back-off.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createSpaceServer } from '../fixtures/space-server/server.js';
import * as h from './harness.mjs';

// Short waits, so a few retries take well under a second.
const quick = { TORVANE_TEST_BACKOFF_FIRST_MS: '100', TORVANE_TEST_BACKOFF_MAX_MS: '400' };

describe('settings that end the agent at once', { concurrency: true }, () => {
  const cases = [
    { SERVER_URL: 'https://space.example/app', message: 'invalid SERVER_URL' },
    { SERVER_URL: 'https://space.example?x=1', message: 'invalid SERVER_URL' },
    { SERVER_URL: 'http://localhost:1', message: 'SERVER_URL requires HTTPS' },
    {
      SERVER_URL: 'https://127.0.0.1:1',
      TORVANE_SERVER_PROXY: 'socks5://127.0.0.1:1',
      message: 'invalid server proxy',
    },
    {
      SERVER_URL: 'https://127.0.0.1:1',
      TORVANE_SERVER_PROXY: 'http://u:p@127.0.0.1:1',
      message: 'invalid server proxy',
    },
  ];
  for (const { message, ...vars } of cases) {
    test(`${JSON.stringify(vars)}: "${message}"`, async (t) => {
      const dirs = h.makeFolders(t);
      const agent = h.startAgent(t, h.baseEnv(dirs, { AGENT_KEY: h.newKey(), ...vars }));
      const { code } = await agent.exited;
      assert.equal(code, 1);
      assert.equal(agent.messages().at(-1), message);
    });
  }
});

describe('failed dials are retried with the back-off', { concurrency: true }, () => {
  async function refused(t, { spaceOptions = {}, policy, env = {}, retries = 2 }) {
    const key = h.newKey();
    const space = await createSpaceServer({ routes: false, key, ...spaceOptions });
    t.after(() => space.close());
    if (policy) space.link.setPolicy({ policy });
    // Where a redirect points: a followed redirect would show up here.
    space.route('*', '/elsewhere', (req, res) => {
      space.log.add('elsewhere');
      res.end();
    });
    space.upgrade('/elsewhere', (req, socket) => {
      space.log.add('elsewhere');
      socket.destroy();
    });
    const dirs = h.makeFolders(t);
    const agent = h.startAgent(
      t,
      h.baseEnv(dirs, {
        SERVER_URL: space.origin,
        SSL_CERT_FILE: space.certificates?.authorityFile,
        ...quick,
        ...env,
      }),
      { keyLine: key },
    );
    await agent.waitForLine(h.isRetryLine, { count: retries });
    assert.ok(!space.log.entries.some((e) => e.event === 'link-open'), 'never connected');
    assert.ok(agent.messages().every(h.isRetryLine), JSON.stringify(agent.messages()));
    return { space, agent };
  }

  test('a 401 outside pairing mode: waits double up to the ceiling, for ever', async (t) => {
    const { space, agent } = await refused(t, { policy: { kind: 'status', status: 401 }, retries: 5 });
    assert.deepEqual(agent.messages().slice(0, 5), ['100ms', '200ms', '400ms', '400ms', '400ms'].map(h.retryLine));
    assert.ok(space.log.entries.filter((e) => e.event === 'dial').every((e) => e.status === 401 && e.authorized));
    assert.equal(agent.child.exitCode, null, 'still running');
  });

  test('a redirect is not followed', async (t) => {
    const { space } = await refused(t, { policy: { kind: 'status', status: 302, location: '/elsewhere' } });
    assert.ok(!space.log.entries.some((e) => e.event === 'elsewhere'));
    assert.ok(space.log.entries.filter((e) => e.event === 'dial').every((e) => e.status === 302));
  });

  test('a server error', async (t) => {
    await refused(t, { policy: { kind: 'status', status: 500 } });
  });

  test('a dropped connection', async (t) => {
    await refused(t, { policy: { kind: 'drop' } });
  });

  test('a server that never answers the handshake is given up at the dial limit', async (t) => {
    const { space } = await refused(t, {
      policy: { kind: 'hang' },
      env: { TORVANE_TEST_DIAL_LIMIT_MS: '700' },
      retries: 2,
    });
    // Measured from the request's arrival, so at most the limit (the TCP
    // connection and the request came first), plus what a busy space's loop
    // takes to notice; far below the 12 s the agent ships with.
    const abandoned = await space.log.waitFor('dial-abandoned');
    assert.ok(abandoned.afterMs <= 3000, `held for ${abandoned.afterMs} ms`);
  });

  test('a name lookup that does not answer is given up at the dial limit', async (t) => {
    const dirs = h.makeFolders(t);
    const agent = h.startAgent(
      t,
      h.baseEnv(dirs, {
        SERVER_URL: 'https://space.slow.test',
        LD_PRELOAD: process.env.TORVANE_SLOW_RESOLVER,
        TORVANE_TEST_SLOW_LOOKUP_MS: '600000',
        TORVANE_TEST_DIAL_LIMIT_MS: '700',
        ...quick,
      }),
      { keyLine: h.newKey() },
    );
    // Each attempt waits for no lookup past its limit; one that waited would
    // not end before the resolver's ten minutes.
    await agent.waitForLine(h.isRetryLine, { count: 3, timeoutMs: 20000 });
  });

  for (const certificate of ['untrusted', 'wrongName']) {
    test(`a certificate that fails verification (${certificate})`, async (t) => {
      const { space } = await refused(t, { spaceOptions: { tls: true, certificate } });
      assert.ok(!space.log.entries.some((e) => e.event === 'dial'), 'no handshake request over that TLS');
      assert.ok(space.log.entries.some((e) => e.event === 'tls-error'));
    });
  }

  test('the system trust store alone does not know the test authority', async (t) => {
    const key = h.newKey();
    const space = await createSpaceServer({ routes: false, key, tls: true });
    t.after(() => space.close());
    const dirs = h.makeFolders(t);
    const agent = h.startAgent(t, h.baseEnv(dirs, { SERVER_URL: space.origin, ...quick }), { keyLine: key });
    await agent.waitForLine(h.isRetryLine, { count: 2 });
    assert.ok(!space.log.entries.some((e) => e.event === 'link-open'));
  });
});
