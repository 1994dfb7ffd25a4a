// The question put to a server before the page connects to it.

export const PROBE_LIMIT_MS = 6000;
export const NOT_RECOGNISED = '无法识别 Torvane 服务';
export const NOT_TORVANE = '此地址不是 Torvane 服务';

/** The platform's fetch could not reach the server: unreachable, refused cross-origin read, redirect. */
export class NetworkFailure extends Error {}

/**
 * Asks origin + "/workspace/info" whether it is a Torvane space; resolves
 * with whether it supports automatic pairing.
 */
export async function probeServer(origin: string, signal: AbortSignal): Promise<boolean> {
  let response: Response;
  let body: string;
  try {
    // Nothing of this page's session goes along, and a cached or redirected
    // answer must not speak for the server.
    response = await fetch(`${origin}/workspace/info`, {
      method: 'GET',
      credentials: 'omit',
      redirect: 'error',
      referrerPolicy: 'no-referrer',
      cache: 'no-store',
      signal,
    });
    if (!response.ok) throw new Error(NOT_RECOGNISED);
    body = await response.text();
  } catch (error) {
    if (signal.aborted || !(error instanceof TypeError)) throw error;
    throw new NetworkFailure(error.message);
  }
  const info: unknown = JSON.parse(body);
  const fields = (info !== null && typeof info === 'object' ? info : {}) as Record<string, unknown>;
  if (fields.application !== 'torvane') throw new Error(NOT_TORVANE);
  return fields.pairing === 1;
}
