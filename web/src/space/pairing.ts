// A space window opened with pairing carries the digest of its agent's key;
// posting it lets the space server accept that agent's link.
import { useEffect } from 'preact/hooks';
import type { SpaceAction } from './actions';
import type { SpaceApi } from './api';
import { isPairValue } from './model';

declare global {
  interface Window {
    __TORVANE_PAIR__?: unknown;
  }
}

export interface PairingProps {
  api: SpaceApi;
  remote: boolean;
  loggedIn: boolean | null;
  dispatch(action: SpaceAction): void;
}

export function usePairing({ api, remote, loggedIn, dispatch }: PairingProps): void {
  useEffect(() => {
    // Only the top page of the space window carries its own pairing value;
    // a frame must never speak for it.
    if (!remote || loggedIn !== true || window.top !== window.self) return;
    const challenge = window.__TORVANE_PAIR__;
    if (!isPairValue(challenge)) return;
    const abort = new AbortController();
    api.request('device/pair', 'POST', JSON.stringify({ challenge }), abort.signal).catch(() => {
      if (!abort.signal.aborted) dispatch({ type: 'message', text: '配对未完成，请关闭远程窗口后重新打开空间' });
    });
    return () => abort.abort();
  }, [loggedIn]);
}
