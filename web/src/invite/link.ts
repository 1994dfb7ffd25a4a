// The invite link: "torvane://join?server=…&name=…", form-encoded.
import type { Space } from '../spaces/list';
import { validateOrigin, validateSpaceName } from '../spaces/rules';

export const LINK_LIMIT = 2048;
export const LINK_MALFORMED = '邀请链接格式无效';
export const LINK_PARAMETERS = '邀请参数无效';

const INVITE = /^torvane:\/\/join\/?\?[^#]+$/;

/** The space's invitation; it never carries the pairing choice. */
export function makeInviteLink(space: Space): string {
  const query = new URLSearchParams([
    ['server', validateOrigin(space.origin)],
    ['name', space.name],
  ]);
  return `torvane://join?${query.toString()}`;
}

/** The space an invitation names, always without pairing. */
export function parseInviteLink(text: string): Space {
  if (text.length > LINK_LIMIT || !INVITE.test(text)) throw new Error(LINK_MALFORMED);
  const query = new URLSearchParams(text.slice(text.indexOf('?') + 1));
  const servers: string[] = [];
  const names: string[] = [];
  for (const [key, value] of query) {
    if (key === 'server') servers.push(value);
    else if (key === 'name') names.push(value);
    else throw new Error(LINK_PARAMETERS);
  }
  if (servers.length !== 1 || names.length > 1) throw new Error(LINK_PARAMETERS);
  const origin = validateOrigin(servers[0]);
  const name = validateSpaceName(names[0] ?? '', origin);
  return { origin, name, pair: false };
}
