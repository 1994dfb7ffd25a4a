// Real-time checks of the link's shipped timings: the first back-off waits
// and the pacing of the events stream.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { createSpaceServer, now } from '../fixtures/space-server/server.js';
import * as h from './harness.mjs';

describe('real time', { concurrency: true }, () => {
  test('a refusing server sees dials 1 s, 2 s and 4 s apart', async (t) => {
    const space = await createSpaceServer({ routes: false, key: h.newKey() });
    t.after(() => space.close());
    const dirs = h.makeFolders(t);
    const agent = h.startAgent(t, h.baseEnv(dirs, { SERVER_URL: space.origin }), { keyLine: h.newKey() });
    await space.log.waitFor('dial', { count: 4, timeoutMs: 20000 });
    const dials = space.log.entries.filter((e) => e.event === 'dial').map((e) => e.t);
    // A busy machine makes a dial late, never early; the agent's own lines
    // below name each wait exactly.
    [1000, 2000, 4000].forEach((wait, i) => {
      const gap = dials[i + 1] - dials[i];
      assert.ok(gap >= wait - 50 && gap < wait + 3000, `gap ${i + 1}: ${gap} ms for a wait of ${wait} ms`);
    });
    assert.deepEqual(agent.messages().slice(0, 3), ['1s', '2s', '4s'].map(h.retryLine));
  });

  test('events lines come at least 500 ms apart while changes keep coming', async (t) => {
    const key = h.newKey();
    const space = await createSpaceServer({ routes: false, key });
    t.after(() => space.close());
    const dirs = h.makeFolders(t);
    for (let i = 0; i < 40; i++) fs.writeFileSync(path.join(dirs.cloud, `f${i}.txt`), `${i}`);
    const agent = h.startAgent(t, h.baseEnv(dirs, { SERVER_URL: space.origin }), { keyLine: key });
    await agent.waitForLine('设备已连接');
    const link = space.link.current;
    await h.eventually(
      async () => {
        const r = await link.request({ path: '/api/state' });
        return Object.keys(JSON.parse(r.text).cloud).length === 40;
      },
      { what: 'the listing' },
    );
    const events = link.openEvents();
    await h.eventually(() => events.status !== null, { what: 'the events answer' });
    // Each queued download is a change of its own, whatever rclone's pace.
    let lastAsked = 0;
    for (let i = 0; i < 30; i++) {
      lastAsked = now();
      await link.request({ path: `/api/download?path=f${i}.txt`, method: 'POST' });
      await h.sleep(100);
    }
    // The last download's change is taken only after it was asked for, so a
    // line stamped after that must come, however long pacing holds it back.
    await h.eventually(() => events.lines.some((l) => l.t >= lastAsked), { what: "the last change's line" });
    const times = events.lines.map((l) => l.t);
    assert.ok(times.length >= 4, `${times.length} lines`);
    // Arrival times carry the loopback's jitter: one late line shortens the
    // gap after it, but not the span of them all.
    const gaps = times.slice(1).map((x, i) => Math.round(x - times[i]));
    assert.ok(
      gaps.every((g) => g >= 300),
      `gaps ${gaps}`,
    );
    assert.ok(times.at(-1) - times[0] >= 500 * gaps.length - 150, `gaps ${gaps}`);
  });
});
