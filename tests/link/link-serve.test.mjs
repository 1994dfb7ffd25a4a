// The agent linked to its space: dial, the HTTP interface over HTTP/2 inside
// the WebSocket, downloads through real rclone, the events stream.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { createSpaceServer } from '../fixtures/space-server/server.js';
import * as h from './harness.mjs';

async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

async function settledState(request) {
  return h.eventually(
    async () => {
      const r = await request();
      return r.status === 200 && JSON.parse(r.text).warning === '' ? r : null;
    },
    { what: 'a finished listing' },
  );
}

test('over HTTPS the space reads the same state, files and downloads as the local listener serves', async (t) => {
  const key = h.newKey();
  const space = await createSpaceServer({ routes: false, tls: true, key });
  t.after(() => space.close());
  const dirs = h.makeFolders(t);
  const big = crypto.randomBytes(3 * 1024 * 1024 + 17);
  fs.mkdirSync(path.join(dirs.cloud, 'films'));
  fs.writeFileSync(path.join(dirs.cloud, 'films', '电影 <1>.mp4'), big);
  fs.writeFileSync(path.join(dirs.cloud, 'a.txt'), 'hello');
  fs.mkdirSync(dirs.downloads);
  fs.writeFileSync(path.join(dirs.downloads, 'local.txt'), 'here already');

  const env = h.baseEnv(dirs, { SERVER_URL: space.origin, SSL_CERT_FILE: space.certificates.authorityFile });
  const agent = h.startAgent(t, env, { keyLine: key });
  await agent.waitForLine('设备已连接');
  const dial = space.log.entries.find((e) => e.event === 'dial');
  assert.equal(dial.authorized, true);
  assert.equal(dial.protocol, null, 'no subprotocol offered');
  assert.equal(dial.extensions, null, 'no compression offered');

  // A second agent on the same folders, serving HTTP/1.1 itself.
  const listen = `127.0.0.1:${await freePort()}`;
  const local = h.startAgent(t, h.baseEnv(dirs, { AGENT_KEY: key, AGENT_LISTEN: listen }));
  const viaLocal = async () => {
    const res = await fetch(`http://${listen}/api/state`, { headers: { authorization: `Bearer ${key}` } }).catch(
      () => null,
    );
    if (!res) return { status: 0 };
    return { status: res.status, text: Buffer.from(await res.arrayBuffer()).toString('utf8') };
  };
  const viaLink = () => space.link.current.request({ path: '/api/state' });
  const [linked, served] = await Promise.all([settledState(viaLink), settledState(viaLocal)]);
  assert.equal(linked.text, served.text);
  assert.equal(linked.headers['content-type'], 'application/json');
  assert.match(linked.text, /"films\/电影 \\u003c1\\u003e\.mp4"/);
  await local.stop();

  const noKey = await space.link.current.request({ path: '/api/state', auth: false });
  assert.equal(noKey.status, 401);
  assert.equal(noKey.text, 'unauthorized\n');

  const head = await space.link.current.request({ path: '/api/file?path=local.txt', method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], '12');
  assert.equal(head.length, 0);

  const wanted = `films/电影 <1>.mp4`;
  const queued = await space.link.current.request({
    path: `/api/download?path=${encodeURIComponent(wanted)}`,
    method: 'POST',
  });
  assert.equal(queued.status, 200);
  const target = path.join(dirs.downloads, wanted);
  await h.eventually(() => fs.existsSync(target), { what: 'the downloaded file' });
  assert.ok(fs.readFileSync(target).equals(big));

  const file = await space.link.current.request({ path: `/api/file?path=${encodeURIComponent(wanted)}` });
  assert.equal(file.status, 200);
  assert.equal(file.headers['content-type'], 'video/mp4');
  assert.equal(file.length, big.length);
  assert.equal(file.sha256, crypto.createHash('sha256').update(big).digest('hex'));

  const range = await space.link.current.request({
    path: `/api/file?path=${encodeURIComponent(wanted)}`,
    headers: { range: 'bytes=10-19' },
  });
  assert.equal(range.status, 206);
  assert.ok(Buffer.from(range.bodyBase64, 'base64').equals(big.subarray(10, 20)));

  assert.deepEqual(agent.messages(), ['设备已连接']);
});

// A key from AGENT_KEY may hold any byte a header value carries, a tab too;
// it is sent on the dial and checked on every request the same way.
for (const [what, key] of [
  ['a hex key', h.newKey()],
  ['a key holding a tab', `${h.newKey()}\t${h.newKey()}`],
]) {
  test(`plain ws to 127.0.0.1 in stand-alone mode, ${what}`, async (t) => {
    const space = await createSpaceServer({ routes: false, key });
    t.after(() => space.close());
    const dirs = h.makeFolders(t);
    const agent = h.startAgent(t, h.baseEnv(dirs, { SERVER_URL: space.origin, AGENT_KEY: key }));
    await agent.waitForLine('设备已连接');
    const r = await space.link.current.request({ path: '/api/state' });
    assert.equal(r.status, 200);
    assert.equal(JSON.parse(r.text).auto, '');
    const missing = await space.link.current.request({ path: '/nowhere' });
    assert.equal(missing.status, 404);
    assert.equal(missing.text, '404 page not found\n');
  });
}

test('events: nothing without a change, one line per change, one stream per notification', async (t) => {
  const key = h.newKey();
  const space = await createSpaceServer({ routes: false, key });
  t.after(() => space.close());
  const dirs = h.makeFolders(t);
  fs.writeFileSync(path.join(dirs.cloud, 'a.txt'), 'a');
  const agent = h.startAgent(t, h.baseEnv(dirs, { SERVER_URL: space.origin, AGENT_KEY: key }));
  await agent.waitForLine('设备已连接');
  const link = space.link.current;
  await settledState(() => link.request({ path: '/api/state' }));

  const first = link.openEvents();
  await h.eventually(() => first.status !== null, { what: 'the events answer' });
  assert.equal(first.status, 200);
  // A notification left over from the start-up listing may come first.
  await h.sleep(1200);
  const settled = first.lines.length;
  await h.sleep(1500);
  assert.equal(first.lines.length, settled, 'no line without a change');
  assert.ok(first.lines.every((l) => l.line === 'state'));

  await link.request({ path: '/api/refresh', method: 'POST' });
  await h.eventually(() => first.lines.length === settled + 1, { what: 'a line after the listing' });

  const second = link.openEvents();
  await h.eventually(() => second.status !== null, { what: 'the second events answer' });
  const before = first.lines.length + second.lines.length;
  await link.request({ path: '/api/refresh', method: 'POST' });
  await h.eventually(() => first.lines.length + second.lines.length > before, { what: 'a line on either stream' });
  await h.sleep(1500);
  assert.equal(first.lines.length + second.lines.length, before + 1, 'each notification reaches one stream');

  const unauthorized = link.openEvents({ auth: false });
  await h.eventually(() => unauthorized.ended, { what: 'the refused events stream' });
  assert.equal(unauthorized.status, 401);
});
