// Parses each input of a JSON list with the URL parser of Node and prints the
// parts as a JSON list, in the same order: the reference the C++ parser is
// compared against.
import { readFileSync } from 'node:fs';

const inputs = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const results = inputs.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { ok: false };
  }
  const { href, origin, protocol, username, password, hostname, port, pathname, search, hash } = url;
  return { ok: true, href, origin, protocol, username, password, hostname, port, pathname, search, hash };
});
process.stdout.write(JSON.stringify(results));
