// Reading the space server while the page is in remote mode: two channels,
// state and records, each with at most one read in flight, a flag for a read
// asked for meanwhile, and one timer.
import { useEffect, useRef } from 'preact/hooks';
import { AuthError, type SpaceApi } from './api';
import { openLiveSocket } from './live';
import { readDeviceState, readRecords, type DeviceState, type RecordRow } from './model';

export const FAST_MS = 4_000;
export const SLOW_MS = 60_000;
export const TRANSPORT_HEADER = 'X-Torvane-Transport';

export interface PollingProps {
  api: SpaceApi;
  /** Remote mode with the plugin store loaded. */
  enabled: boolean;
  loggedIn: boolean | null;
  boardVisible: boolean;
  setLoggedIn(value: boolean): void;
  setDeviceState(state: DeviceState | null): void;
  setConnection(text: string): void;
  setRows(rows: RecordRow[]): void;
  setMessage(text: string): void;
  setBoardMessage(text: string): void;
}

interface Channel {
  inFlight: boolean;
  again: boolean;
  timer?: ReturnType<typeof setTimeout>;
}

/** The body, or null when it is not JSON. */
const json = (response: Response) => response.json().catch(() => null);

/** One run of the polling; everything it started ends with `signal`. */
export function startPolling(p: PollingProps, signal: AbortSignal): void {
  const loggedIn = p.loggedIn === true;
  const records = p.boardVisible ? 'records' : 'session';
  const channels = { state: { inFlight: false, again: false } as Channel, records: { inFlight: false, again: false } as Channel };
  signal.addEventListener('abort', () => {
    clearTimeout(channels.state.timer);
    clearTimeout(channels.records.timer);
  });

  // Applies an answer; false when it did not have the shape the views need.
  async function apply(isState: boolean, response: Response): Promise<boolean> {
    if (isState) {
      const state = readDeviceState(await json(response));
      if (signal.aborted || !state) return false;
      p.setDeviceState(state);
      p.setConnection('在线');
    } else {
      const rows = records === 'records' ? readRecords(await json(response)) : [];
      if (signal.aborted || !rows) return false;
      p.setRows(rows);
      p.setBoardMessage('');
      p.setLoggedIn(true);
    }
    return true;
  }

  function fail(isState: boolean) {
    if (isState) {
      p.setDeviceState(null);
      p.setConnection('未连接');
    } else if (p.loggedIn === null) {
      p.setLoggedIn(false);
      p.setMessage('无法读取数据，请检查服务器连接');
    } else {
      p.setBoardMessage('看板暂时无法刷新');
    }
  }

  async function read(isState: boolean) {
    const channel = isState ? channels.state : channels.records;
    if (channel.inFlight) {
      channel.again = true;
      return;
    }
    clearTimeout(channel.timer);
    channel.inFlight = true;
    channel.again = false;
    let fast = false;
    try {
      const response = await p.api.request(isState ? 'state' : records, 'GET', '', signal);
      fast = response.headers.get(TRANSPORT_HEADER) === 'poll';
      if (!(await apply(isState, response))) throw new Error('unexpected body');
    } catch (error) {
      if (signal.aborted || error instanceof AuthError) return;
      fast = true;
      fail(isState);
    } finally {
      channel.inFlight = false;
    }
    if (signal.aborted || !loggedIn) return;
    const delay = channel.again ? 0 : live() && !fast ? SLOW_MS : FAST_MS;
    channel.timer = setTimeout(() => read(isState), delay);
  }

  if (!p.boardVisible) p.setRows([]);
  const live = loggedIn ? openLiveSocket(read, signal) : () => false;
  read(false);
  if (loggedIn) read(true);
}

export function usePolling(p: PollingProps): void {
  // The setters and the API never change; the latest props are read when used.
  const props = useRef(p);
  props.current = p;
  useEffect(() => {
    if (!p.enabled || p.loggedIn === false) return;
    const abort = new AbortController();
    startPolling({ ...props.current }, abort.signal);
    return () => abort.abort();
  }, [p.enabled, p.loggedIn, p.boardVisible]);
}
