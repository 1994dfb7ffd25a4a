// Connecting to a space: the probe under its time limit, the desktop
// program's window, and the list saved once both have answered. One
// connect at a time; a newer step of the user ends the one in progress.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../shell';
import type { DesktopFlags } from '../frame/flags';
import { upsertSpace, type Space, type SpaceList } from './list';
import { messageOf } from '../frame/message';
import { NetworkFailure, PROBE_LIMIT_MS, probeServer } from './probe';
import { resumeArmed } from './resume';

const UNREACHABLE = '暂时无法连接，已保留本地空间。请检查网络、服务地址和服务端版本。';
const NO_PAIRING = '此服务器尚未支持自动配对';
const TIMEOUT = 'timeout';
const CANCELLED = 'cancelled';

export interface ConnectHooks {
  flags: DesktopFlags;
  /** The list as last shown. */
  shown: { readonly current: SpaceList };
  persist(next: SpaceList): void;
  closeForm(): void;
  /** The status line's message, and the space its retry button connects to. */
  show(message: string, retry: Space | null): void;
}

export interface Connect {
  /** The origin being connected to, empty for none. */
  connecting: string;
  connect(space: Space, resuming: boolean): Promise<void>;
  cancel(): void;
  /** A step of the user: disarms auto-resume for this page load and, unless told otherwise, ends the connect. */
  interrupt(cancel?: boolean): void;
}

export function useConnect({ flags, shown, persist, closeForm, show }: ConnectHooks): Connect {
  const [connecting, setConnecting] = useState('');
  const current = useRef<AbortController | null>(null);

  const cancel = () => {
    current.current?.abort(CANCELLED);
    current.current = null;
    setConnecting('');
  };

  const interrupt = (cancelToo = true) => {
    resumeArmed.clear();
    if (cancelToo) cancel();
  };

  const connect = async (space: Space, resuming: boolean) => {
    const controller = new AbortController();
    interrupt();
    current.current = controller;
    setConnecting(space.origin);
    show('', null);
    const before = shown.current;
    // The limit covers the probe alone; a slow window is not cut off.
    const timer = setTimeout(() => controller.abort(TIMEOUT), PROBE_LIMIT_MS);
    try {
      let supported: boolean;
      try {
        supported = await probeServer(space.origin, controller.signal);
      } finally {
        clearTimeout(timer);
      }
      if (controller.signal.aborted) return;
      if (space.pair && !supported) throw new Error(NO_PAIRING);
      const updated = upsertSpace(before, space);
      if (flags.desktop) {
        await call('open_workspace', { server: space.origin, pair: space.pair && flags.pairing });
        if (controller.signal.aborted) return;
      }
      persist({ ...updated, last: space.origin });
      closeForm();
      if (!flags.desktop) window.location.assign(space.origin);
    } catch (failure) {
      const timedOut = controller.signal.aborted && controller.signal.reason === TIMEOUT;
      if (controller.signal.aborted && !timedOut) return;
      show(
        resuming || timedOut || failure instanceof NetworkFailure ? `${space.name} ${UNREACHABLE}` : messageOf(failure),
        space,
      );
    } finally {
      clearTimeout(timer);
      if (current.current === controller) {
        current.current = null;
        setConnecting('');
      }
    }
  };

  useEffect(() => () => current.current?.abort(CANCELLED), []);

  return { connecting, connect, cancel, interrupt };
}
