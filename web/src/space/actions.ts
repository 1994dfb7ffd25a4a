// What the space's parts tell the page: the session at the top turns these
// into what the views show, so nothing here needs to know the session.
import type { DeviceState, RecordRow } from './model';

/** The top bar's connection texts of the device. */
export const CONNECTING = '连接中';
export const ONLINE = '在线';
export const OFFLINE = '未连接';

export type SpaceAction =
  | { type: 'message'; text: string }
  | { type: 'board-message'; text: string }
  | { type: 'logged-in' }
  /** The first login check failed. */
  | { type: 'unreachable' }
  /** A read of the device state: `connection` is set only by the state channel. */
  | { type: 'device'; state: DeviceState | null; connection?: string }
  /** A successful read of the records channel; it also proves the login. */
  | { type: 'records'; rows: RecordRow[] }
  | { type: 'rows-cleared' };
