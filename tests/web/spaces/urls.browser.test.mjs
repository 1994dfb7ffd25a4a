// The address and invite tables again, in Chromium: its URL parser is the
// one the page meets.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePageFunctions } from './bundle.mjs';
import { INVITES, NAMES, ORIGINS, ROUND_TRIP_NAMES } from './cases.mjs';

const held = usePageFunctions();

const run = (fn, cases) =>
  held.page.evaluate(
    ([body, list]) => {
      const call = new Function('T', 'c', body);
      return list.map((c) => {
        try {
          return call(window.TorvaneFunctions, c);
        } catch (e) {
          return { error: e.message, type: e.constructor.name };
        }
      });
    },
    [fn, cases],
  );

test('addresses, names and invite links in Chromium', async () => {
  const origins = await run('return T.validateOrigin(c[0])', ORIGINS);
  ORIGINS.forEach(([address, want], i) => {
    if (want.parser) assert.equal(origins[i].type, 'TypeError', address);
    else assert.deepEqual(want.error ? { error: origins[i].error } : origins[i], want, address);
  });
  const names = await run('return T.validateSpaceName(c[0], c[1])', NAMES);
  NAMES.forEach(([name, , want], i) => {
    assert.deepEqual(typeof want === 'string' ? names[i] : { error: names[i].error }, want, JSON.stringify(name));
  });
  const invites = await run('return T.parseInviteLink(c[0])', INVITES);
  INVITES.forEach(([link, want], i) => {
    assert.deepEqual(want.error ? { error: invites[i].error } : invites[i], want, link.slice(0, 80));
  });
  const trips = await run(
    'const s = { origin: "https://space.example.com:8443", name: c, pair: true }; return T.parseInviteLink(T.makeInviteLink(s));',
    ROUND_TRIP_NAMES,
  );
  ROUND_TRIP_NAMES.forEach((name, i) => {
    assert.deepEqual(trips[i], { origin: 'https://space.example.com:8443', name, pair: false });
  });
});
