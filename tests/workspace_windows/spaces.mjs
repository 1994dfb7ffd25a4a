// Space servers for the workspace window tests, in one process so that the
// TLS ones share one test authority and one server certificate:
// `space` (HTTPS, with its control API), `otherPort` (HTTPS on another
// port) and `plain` (HTTP). All serve the pages in the folder given as the
// first argument. `space` also answers "/attachment" (see below).
// `refusing` is an HTTPS origin on a port where nothing listens yet; the
// control command `refusing.listen` serves the pages there from then on.
// Prints {"space": info, "otherPort": info, "plain": info, "refusing": {origin}}.
import net from 'node:net';
import { createSpaceServer } from '../fixtures/space-server/server.js';

const pageDir = process.argv[2];
const [space, otherPort, plain] = await Promise.all([
  createSpaceServer({ tls: true, controlPort: 0, pageDir }),
  createSpaceServer({ tls: true, pageDir }),
  createSpaceServer({ tls: false, pageDir }),
]);
// An attachment as a hostile page would send one: ?name= is the file name
// offered (any characters, sent percent-encoded), ?body= the content, and
// ?cut=1 ends the connection in the middle of the announced body.
space.route('GET', '/attachment', (req, res, { url }) => {
  const name = url.searchParams.get('name') ?? '';
  const body = Buffer.from(url.searchParams.get('body') ?? 'payload');
  const cut = url.searchParams.get('cut') === '1';
  res.writeHead(200, {
    'content-type': 'application/octet-stream',
    'content-disposition': `attachment; filename*=UTF-8''${encodeURIComponent(name)}`,
    'content-length': cut ? body.length + 100000 : body.length,
    'cache-control': 'no-store',
  });
  if (!cut) return res.end(body);
  res.write(body);
  setTimeout(() => res.socket.destroy(), 300);
});
const refusingPort = await new Promise((resolve) => {
  const probe = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});
let late = null;
space.command('refusing.listen', async () => {
  late ??= await createSpaceServer({ tls: true, port: refusingPort, pageDir });
  return { origin: late.origin };
});
process.stdout.write(
  `${JSON.stringify({
    space: space.info(),
    otherPort: otherPort.info(),
    plain: plain.info(),
    refusing: { origin: `https://127.0.0.1:${refusingPort}` },
  })}\n`,
);

const stop = async () => {
  await Promise.all([space.close(), otherPort.close(), plain.close(), late?.close()]);
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
