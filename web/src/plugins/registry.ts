// A plugin registry: an HTTPS address whose body is a JSON list of packages.
import { verifyPackage, type VerifiedPackage } from './package';

export const NOT_HTTPS = '请填写 HTTPS 注册表地址';
export const UNREADABLE = '无法读取注册表';
export const TOO_LARGE = '注册表超过 1 MB';
export const TOO_MANY = '注册表最多支持 50 个插件';

export const REGISTRY_BODY_LIMIT = 1_048_576;
export const REGISTRY_ENTRY_LIMIT = 50;
/** Over the request and the whole body. */
export const REGISTRY_TIME_LIMIT_MS = 10_000;

// Statuses that carry no body; some engines still hand an empty stream for them.
const NO_BODY = [204, 205];

async function readLimited(body: ReadableStream<Uint8Array>): Promise<Uint8Array> {
  const reader = body.getReader();
  const parts: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > REGISTRY_BODY_LIMIT) {
      // Cancelling is best effort; the answer must not wait for it.
      reader.cancel().catch(() => {});
      throw new Error(TOO_LARGE);
    }
    parts.push(value);
  }
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

/** The registry's packages, all verified, in its order; nothing when one fails. */
export async function fetchRegistry(address: string): Promise<VerifiedPackage[]> {
  const url = new URL(address);
  if (url.protocol !== 'https:' || url.username || url.password) throw new Error(NOT_HTTPS);
  const limit = new AbortController();
  const timer = setTimeout(
    () => limit.abort(new DOMException('The registry did not answer within 10 seconds.', 'TimeoutError')),
    REGISTRY_TIME_LIMIT_MS,
  );
  let text: string;
  try {
    // A registry is somebody else's server: it gets no cookies, no referrer,
    // and no redirect is followed anywhere.
    const response = await fetch(url, {
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      redirect: 'error',
      signal: limit.signal,
    });
    if (response.status < 200 || response.status > 299 || NO_BODY.includes(response.status) || !response.body) {
      response.body?.cancel().catch(() => {});
      throw new Error(UNREADABLE);
    }
    text = new TextDecoder().decode(await readLimited(response.body));
  } finally {
    clearTimeout(timer);
  }
  const list = JSON.parse(text);
  if (!Array.isArray(list) || list.length > REGISTRY_ENTRY_LIMIT) throw new Error(TOO_MANY);
  return Promise.all(list.map(verifyPackage));
}
