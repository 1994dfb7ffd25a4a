// The page reads back its own QR codes: every valid invite link, up to the
// 2048-unit limit, survives the generator and the reader in Chromium.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePageFunctions } from '../spaces/bundle.mjs';

const held = usePageFunctions();

const BASE = 'torvane://join?server=https%3A%2F%2FSpace.Example.com%3A8443&name=';
const CHINESE = '%E5%AE%B6'.repeat(16);

// Valid links of the given length: a Chinese name, then padding that the
// name's trimming removes ("+" and "%20" are both spaces).
function linkOfLength(length) {
  const rest = length - BASE.length;
  const name = rest >= CHINESE.length ? CHINESE : 'a'.repeat(Math.min(rest, 40));
  const pad = rest - name.length;
  return BASE + name + '%20'.repeat(Math.floor(pad / 3)) + '+'.repeat(pad % 3);
}

test('every valid invite link up to 2048 code units reads back from its QR image', async () => {
  const lengths = [];
  for (let n = BASE.length + 1; n < 2048; n += 29) lengths.push(n);
  lengths.push(2047, 2048);
  const links = lengths.map(linkOfLength);
  links.push(
    ...['家', '家庭 & 办公 + = 空间', 'a'.repeat(48), '中'.repeat(48)].map(
      (name) =>
        `torvane://join?${new URLSearchParams([
          ['server', 'https://xn--bcher-kva.example'],
          ['name', name],
        ])}`,
    ),
  );

  const results = await held.page.evaluate(async (list) => {
    const T = window.TorvaneFunctions;
    const out = [];
    for (const link of list) {
      T.parseInviteLink(link);
      const url = await T.makeQrImage(link);
      const image = new Image();
      image.src = url;
      await image.decode();
      out.push({
        width: image.naturalWidth,
        text: await T.decodeQrFrame(image, image.naturalWidth, image.naturalHeight),
      });
    }
    return out;
  }, links);
  links.forEach((link, i) => {
    assert.deepEqual(results[i], { width: 340, text: link }, `length ${link.length}`);
  });
  assert.equal(links.at(-5).length, 2048);
});
