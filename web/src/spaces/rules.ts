// The checks every space address and name passes, wherever it comes from:
// the form, the stored list, an invitation.
import { CONTROLS } from '../plain-text';

export const NAME_LIMIT = 48;

export const ADDRESS_FORM = '请填写 HTTPS 服务根地址，不含账号、路径或参数';
export const ADDRESS_REFUSED = '不支持此服务地址';
export const NAME_REFUSED = '名称请使用 48 字以内的普通文字';

// "https://", a host part free of path, query, fragment, user information,
// backslash and white space, and at most one trailing slash.
const ROOT_ADDRESS = /^https:\/\/[^/?#@\\\s]+\/?$/i;

// The shell serves its own pages under this host; a space there would be the
// program itself.
const SHELL_HOST = 'localhost';

/**
 * The origin of an HTTPS space root: lower-case host, the port only when it
 * is not 443, no trailing slash. Throws an Error with the sentence to show,
 * or the URL parser's own error.
 */
export function validateOrigin(text: string): string {
  const trimmed = text.trim();
  if (!ROOT_ADDRESS.test(trimmed)) throw new Error(ADDRESS_FORM);
  const url = new URL(trimmed);
  const host = url.hostname.toLowerCase();
  if (
    !url.hostname ||
    url.username ||
    url.password ||
    url.port === '0' ||
    host === SHELL_HOST ||
    host === `${SHELL_HOST}.`
  ) {
    throw new Error(ADDRESS_REFUSED);
  }
  return url.origin;
}

/** The trimmed name, or the origin's host (with its port) when it is empty. */
export function validateSpaceName(name: string, origin: string): string {
  const trimmed = name.trim();
  if (trimmed.length > NAME_LIMIT || CONTROLS.test(trimmed)) throw new Error(NAME_REFUSED);
  if (trimmed) return trimmed;
  return new URL(origin).host.slice(0, NAME_LIMIT);
}
