// Space servers for the workspace window tests, in one process so that the
// TLS ones share one test authority and one server certificate:
// `space` (HTTPS, with its control API), `otherPort` (HTTPS on another
// port) and `plain` (HTTP). All serve the pages in the folder given as the
// first argument. Prints {"space": info, "otherPort": info, "plain": info}.
import { createSpaceServer } from '../fixtures/space-server/server.js';

const pageDir = process.argv[2];
const [space, otherPort, plain] = await Promise.all([
  createSpaceServer({ tls: true, controlPort: 0, pageDir }),
  createSpaceServer({ tls: true, pageDir }),
  createSpaceServer({ tls: false, pageDir }),
]);
process.stdout.write(`${JSON.stringify({ space: space.info(), otherPort: otherPort.info(), plain: plain.info() })}\n`);

const stop = async () => {
  await Promise.all([space.close(), otherPort.close(), plain.close()]);
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
