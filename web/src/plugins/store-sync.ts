// The page root's hold on the stored plugin store: read once the first
// render is shown, read again whenever another tab of this origin writes it,
// and written whole on every change made here.
import { useCallback, useEffect, useRef } from 'preact/hooks';
import { loadPluginStore, savePluginStore, storeKey, type PluginStore } from './store';

const STORAGE_FULL = '本机存储空间不足，未保存更改';

/** What the store's hold tells the page's session. */
export type PluginStoreAction =
  /** The stored plugin store as read; null when it could not be read or verified. */
  | { type: 'store-loaded'; store: PluginStore | null }
  | { type: 'store-saved'; store: PluginStore }
  | { type: 'message'; text: string };

/** Keeps the session's store read; answers this tab's savePluginStore. */
export function usePluginStore(
  local: boolean,
  dispatch: (action: PluginStoreAction) => void,
): (store: PluginStore) => boolean {
  // Advanced by every read this tab starts and every save it makes. A read
  // is applied only while nothing newer has happened since it began: its
  // verification takes a while, and by the time it ends this tab may have
  // saved a later store, or begun a later read.
  const newest = useRef(0);

  useEffect(() => {
    const key = storeKey(local);
    const load = async () => {
      const mine = ++newest.current;
      let store: PluginStore | null;
      try {
        store = await loadPluginStore(localStorage.getItem(key));
      } catch {
        store = null;
      }
      if (mine === newest.current) dispatch({ type: 'store-loaded', store });
    };
    const timer = setTimeout(load);
    // The event's own value is what the other tab wrote when the event was
    // queued; this tab may have saved since. What storage holds now counts.
    const onStorage = (e: StorageEvent) => {
      // A null key: the other tab cleared the whole storage.
      if (e.storageArea === localStorage && (e.key === key || e.key === null)) load();
    };
    window.addEventListener('storage', onStorage);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  return useCallback((next: PluginStore) => {
    if (!savePluginStore(next, local)) {
      dispatch({ type: 'message', text: STORAGE_FULL });
      return false;
    }
    newest.current++;
    dispatch({ type: 'store-saved', store: next });
    return true;
  }, []);
}
