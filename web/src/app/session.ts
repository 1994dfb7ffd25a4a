// The page's session: what the page knows of its space, its device and its
// plugins, changed only through the reducer below and read through
// useSession() anywhere under the page root.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { PageEntry } from '../frame/pages';
import type { RunMode } from '../mode';
import { EMPTY_STORE, type PluginStore } from '../plugins/store';
import type { PluginStoreAction } from '../plugins/store-sync';
import { CONNECTING, type SpaceAction } from '../space/actions';
import type { SpaceActions } from '../space/api';
import { keepUnchanged, type DeviceState, type RecordRow } from '../space/model';

export interface Session {
  store: PluginStore;
  /** The stored plugin store has been read, successfully or not. */
  storeLoaded: boolean;
  /** null while the first answer of the space server is awaited. */
  loggedIn: boolean | null;
  deviceState: DeviceState | null;
  /** The top bar's connection text of the device. */
  connection: string;
  rows: RecordRow[];
  /** The message line (and the Login screen's alert). */
  message: string;
  /** The Records board's refresh failure, shown while there is no message. */
  boardMessage: string;
}

export type SessionAction =
  | SpaceAction
  | PluginStoreAction
  /** The user dismissed the message line. */
  | { type: 'dismiss' }
  | { type: 'logout' };

export function initialSession(mode: RunMode): Session {
  return {
    store: EMPTY_STORE,
    storeLoaded: false,
    loggedIn: mode.local ? true : null,
    deviceState: null,
    connection: CONNECTING,
    rows: [],
    message: '',
    boardMessage: '',
  };
}

export function sessionReducer(s: Session, a: SessionAction): Session {
  switch (a.type) {
    case 'store-loaded':
      return a.store
        ? { ...s, store: a.store, storeLoaded: true }
        : { ...s, storeLoaded: true, message: '无法读取插件配置，请检查存储和插件签名' };
    case 'store-saved':
      return { ...s, store: a.store };
    case 'message':
      return { ...s, message: a.text };
    case 'board-message':
      return { ...s, boardMessage: a.text };
    case 'dismiss':
      return { ...s, message: '', boardMessage: '' };
    case 'logged-in':
      return { ...s, loggedIn: true };
    case 'unreachable':
      return { ...s, loggedIn: false, message: '无法读取数据，请检查服务器连接' };
    case 'logout':
      return { ...s, loggedIn: false, deviceState: null, rows: [], connection: CONNECTING };
    case 'device': {
      const deviceState = keepUnchanged(s.deviceState, a.state);
      const connection = a.connection ?? s.connection;
      // The same drive read again changes nothing, so nothing is drawn again.
      if (deviceState === s.deviceState && connection === s.connection) return s;
      return { ...s, deviceState, connection };
    }
    case 'records':
      return { ...s, rows: a.rows, boardMessage: '', loggedIn: true };
    case 'rows-cleared':
      return { ...s, rows: [] };
  }
}

/** How the page acts on itself; the page root provides these with the session. */
export interface PageActions {
  dispatch(action: SessionAction): void;
  /** Goes to a page when it is visible, else to the Home page. */
  go(page: string): void;
  /** Opens the preview dialog for a file of the device. */
  preview(path: string): void;
  /** What the user asks of the space server. */
  space: SpaceActions;
  /** Stores the plugin store; false (with the message shown) when storage refused it. */
  save(store: PluginStore): boolean;
  /** Empties the incoming invitation once it has been taken. */
  clear(): void;
}

export interface SessionValue extends Session, PageActions {
  mode: RunMode;
  /** The visible pages in sidebar order. */
  pages: PageEntry[];
  visible(page: string): boolean;
  /** The incoming invitation link: "pending", empty or a link. */
  incoming: string;
}

export const SessionContext = createContext<SessionValue | null>(null);

export function useSession(): SessionValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error('useSession outside the page root');
  return value;
}
