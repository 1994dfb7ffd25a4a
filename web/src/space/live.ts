// The live socket "/api/events": the space server's hint that a channel has
// news. It is only a hint; the polling stays the source of the data and
// slows down while the socket proves to be alive.

export const WATCHDOG_MS = 50_000;
export const FIRST_DELAY_MS = 1_000;
export const MAX_DELAY_MS = 30_000;

/** The polling channels the socket's messages wake. */
export interface Channels {
  state: { read(): void };
  records: { read(): void };
}

function eventsUrl(): string {
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${window.location.host}/api/events`;
}

/** Keeps the socket open until `signal` aborts; the result tells whether it is live. */
export function openLiveSocket({ state, records }: Channels, signal: AbortSignal): () => boolean {
  if (signal.aborted) return () => false;
  let socket: WebSocket | null = null;
  let live = false;
  let delay = FIRST_DELAY_MS;
  let watchdog: ReturnType<typeof setTimeout> | undefined;
  let reconnect: ReturnType<typeof setTimeout> | undefined;

  const both = () => {
    state.read();
    records.read();
  };

  const restartWatchdog = () => {
    clearTimeout(watchdog);
    watchdog = setTimeout(() => {
      const silent = socket;
      scheduleReconnect();
      silent?.close();
    }, WATCHDOG_MS);
  };

  function scheduleReconnect() {
    socket = null;
    clearTimeout(watchdog);
    if (signal.aborted) return;
    if (live) {
      // Whatever the socket would have said while it was away is read now.
      live = false;
      records.read();
      state.read();
    }
    clearTimeout(reconnect);
    reconnect = setTimeout(connect, delay);
    delay = Math.min(delay * 2, MAX_DELAY_MS);
  }

  function connect() {
    reconnect = undefined;
    if (signal.aborted) return;
    let ws: WebSocket;
    try {
      ws = new WebSocket(eventsUrl());
    } catch {
      scheduleReconnect();
      return;
    }
    socket = ws;
    restartWatchdog();
    ws.onmessage = (event) => {
      if (signal.aborted || socket !== ws) return;
      live = true;
      delay = FIRST_DELAY_MS;
      restartWatchdog();
      if (event.data === 'sync') both();
      else if (event.data === 'state') state.read();
      else if (event.data === 'records') records.read();
    };
    ws.onclose = () => {
      if (socket === ws) scheduleReconnect();
    };
  }

  const wake = () => {
    if (document.visibilityState === 'hidden') return;
    if (!socket) {
      clearTimeout(reconnect);
      connect();
    }
    both();
  };

  connect();
  document.addEventListener('visibilitychange', wake);
  window.addEventListener('online', wake);
  signal.addEventListener(
    'abort',
    () => {
      clearTimeout(watchdog);
      clearTimeout(reconnect);
      const last = socket;
      socket = null;
      last?.close();
      document.removeEventListener('visibilitychange', wake);
      window.removeEventListener('online', wake);
    },
    { once: true },
  );
  return () => live;
}
