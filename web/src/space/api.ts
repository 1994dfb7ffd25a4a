// Requests to the space server's "/api/" routes and the actions built on them.
import { useMemo, useRef } from 'preact/hooks';
import { TASKS } from '../frame/pages';
import type { SpaceAction } from './actions';
import { readDeviceState } from './model';

export { fileUrl } from './model';

/** A 401 that ended the session; the page is back on the Login screen. */
export class AuthError extends Error {
  constructor() {
    super('请登录');
  }
}

/** What the user asks of the space server; each shows what came of it on the message line. */
export interface SpaceActions {
  /** `body` is the JSON of the user name and the password. */
  login(body: string): Promise<void>;
  logout(): Promise<void>;
  /** Asks the device to read the cloud listing again. */
  refresh(): Promise<void>;
  /** Starts a download of a cloud file and shows the tasks. */
  download(path: string): Promise<void>;
}

export interface SpaceApi {
  request(route: string, method?: string, body?: string, signal?: AbortSignal): Promise<Response>;
  actions: SpaceActions;
}

export interface SpaceHooks {
  /** The page root's logout reset. */
  logoutReset(): void;
  dispatch(action: SpaceAction): void;
  go(page: string): void;
  visible(page: string): boolean;
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The API over hooks read at call time, so callers may hand in fresh ones on every render. */
export function spaceApi(hooks: () => SpaceHooks): SpaceApi {
  async function request(route: string, method = 'GET', body = '', signal?: AbortSignal): Promise<Response> {
    const response = await fetch(`/api/${route}`, {
      method,
      signal,
      ...(body ? { body, headers: { 'Content-Type': 'application/json' } } : {}),
    });
    if (response.ok) return response;
    // "login" answers 401 for a wrong password and "state" for a missing
    // device; neither says anything about the session.
    if (response.status === 401 && route !== 'login' && route !== 'state' && !signal?.aborted) {
      hooks().logoutReset();
      throw new AuthError();
    }
    // A refusal without words would leave the message line (and the Login
    // screen's alert) empty, as if nothing had happened.
    const text = await response.text();
    throw new Error(text.trim() ? text : `请求失败（HTTP ${response.status}）`);
  }

  const say = (text: string) => hooks().dispatch({ type: 'message', text });

  /** Posts a route; `done` is what its success means to the page. */
  async function post(route: string, body: string, done: () => unknown): Promise<void> {
    say('');
    try {
      await request(route, 'POST', body);
      await done();
    } catch (error) {
      say(errorText(error));
    }
  }

  const actions: SpaceActions = {
    login: (body) => post('login', body, () => hooks().dispatch({ type: 'logged-in' })),
    logout: () => post('logout', '', () => hooks().logoutReset()),
    refresh: () => post('refresh', '', () => say('已请求刷新，稍后自动更新列表')),
    download: (path) =>
      post(`download?path=${encodeURIComponent(path)}`, '', async () => {
        const h = hooks();
        if (h.visible(TASKS)) h.go(TASKS);
        const state = await request('state');
        hooks().dispatch({ type: 'device', state: readDeviceState(await state.json().catch(() => null)) });
      }),
  };

  return { request, actions };
}

/** One API for the page's life, always acting on the latest hooks. */
export function useSpaceApi(hooks: SpaceHooks): SpaceApi {
  const latest = useRef(hooks);
  latest.current = hooks;
  return useMemo(() => spaceApi(() => latest.current), []);
}
