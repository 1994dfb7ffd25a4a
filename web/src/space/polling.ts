// Reading the space server while the page is in remote mode: two channels,
// state and records, each with at most one read in flight, a flag for a read
// asked for meanwhile, and one timer.
import { useEffect, useRef } from 'preact/hooks';
import { OFFLINE, ONLINE, type SpaceAction } from './actions';
import { AuthError, type SpaceApi } from './api';
import { openLiveSocket } from './live';
import { readDeviceState, readRecords, type DeviceState } from './model';

export const FAST_MS = 4_000;
export const SLOW_MS = 60_000;
export const TRANSPORT_HEADER = 'X-Torvane-Transport';

type Dispatch = (action: SpaceAction) => void;

/** What one channel reads and what it makes of the answer. */
interface ChannelRoute<T> {
  route: string;
  /** The answer in the shape the views need, or null when it has another. */
  parse(response: Response): Promise<T | null>;
  apply(value: T): void;
  fail(): void;
}

/** A polling channel: reads its route on demand and again on its own timer. */
export interface Channel {
  read(): void;
}

export interface PollingRun {
  api: SpaceApi;
  dispatch: Dispatch;
  /** The login state when the run started; only a logged-in run reads on a timer. */
  loggedIn: boolean | null;
  boardVisible: boolean;
}

/** The body, or null when it is not JSON. */
const json = (response: Response) => response.json().catch(() => null);

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function jsonText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function channel<T>(run: PollingRun, what: ChannelRoute<T>, live: () => boolean, signal: AbortSignal): Channel {
  let inFlight = false;
  let again = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  signal.addEventListener('abort', () => clearTimeout(timer));

  async function read() {
    if (inFlight) {
      again = true;
      return;
    }
    clearTimeout(timer);
    inFlight = true;
    again = false;
    let fast = false;
    try {
      const response = await run.api.request(what.route, 'GET', '', signal);
      fast = response.headers.get(TRANSPORT_HEADER) === 'poll';
      const value = await what.parse(response);
      if (signal.aborted || value === null) throw new Error('unexpected body');
      what.apply(value);
    } catch (error) {
      if (signal.aborted || error instanceof AuthError) return;
      fast = true;
      what.fail();
    } finally {
      inFlight = false;
    }
    if (signal.aborted || run.loggedIn !== true) return;
    const delay = again ? 0 : live() && !fast ? SLOW_MS : FAST_MS;
    timer = setTimeout(read, delay);
  }
  return { read };
}

/** One run of the polling; everything it started ends with `signal`. */
export function startPolling(run: PollingRun, signal: AbortSignal): void {
  const { dispatch } = run;
  const loggedIn = run.loggedIn === true;
  // The socket is opened once both channels exist; until then it is not live.
  let live = () => false;
  const isLive = () => live();

  // A large drive's state comes back the same on most reads. Its bytes are
  // compared with the last ones before anything else: decoding and parsing a
  // body of many megabytes would hold the page up on every read.
  let lastBody: Uint8Array | null = null;
  let lastState: DeviceState | null = null;
  const state = channel(
    run,
    {
      route: 'state',
      parse: async (response) => {
        const body = new Uint8Array(await response.arrayBuffer());
        if (!lastBody || !sameBytes(body, lastBody)) {
          lastState = readDeviceState(jsonText(new TextDecoder().decode(body)));
          lastBody = lastState ? body : null;
        }
        return lastState;
      },
      apply: (value) => dispatch({ type: 'device', state: value, connection: ONLINE }),
      fail: () => dispatch({ type: 'device', state: null, connection: OFFLINE }),
    },
    isLive,
    signal,
  );

  const board = run.boardVisible;
  const records = channel(
    run,
    {
      route: board ? 'records' : 'session',
      // The session route only answers whether the login holds; its body is not read.
      parse: async (response) => (board ? readRecords(await json(response)) : []),
      apply: (rows) => dispatch({ type: 'records', rows }),
      fail: () =>
        dispatch(run.loggedIn === null ? { type: 'unreachable' } : { type: 'board-message', text: '看板暂时无法刷新' }),
    },
    isLive,
    signal,
  );

  if (!board) dispatch({ type: 'rows-cleared' });
  if (loggedIn) live = openLiveSocket({ state, records }, signal);
  records.read();
  if (loggedIn) state.read();
}

export interface PollingProps {
  api: SpaceApi;
  dispatch: Dispatch;
  /** Remote mode with the plugin store loaded. */
  enabled: boolean;
  loggedIn: boolean | null;
  boardVisible: boolean;
}

export function usePolling({ api, dispatch, enabled, loggedIn, boardVisible }: PollingProps): void {
  // The API and dispatch never change; the latest are read when a run starts.
  const latest = useRef({ api, dispatch });
  latest.current = { api, dispatch };
  useEffect(() => {
    if (!enabled || loggedIn === false) return;
    const abort = new AbortController();
    startPolling({ ...latest.current, loggedIn, boardVisible }, abort.signal);
    return () => abort.abort();
  }, [enabled, loggedIn, boardVisible]);
}
