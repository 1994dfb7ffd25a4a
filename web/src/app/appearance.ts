// The theme choice, kept in local storage and shown through `data-theme`.
import { Monitor, Moon, Sun } from 'lucide-preact';
import type { Icon } from '../frame/pages';

export interface Theme {
  id: string;
  label: string;
  icon: Icon;
}

export const THEMES: readonly Theme[] = [
  { id: 'system', label: '跟随系统', icon: Monitor },
  { id: 'light', label: '浅色', icon: Sun },
  { id: 'dark', label: '深色', icon: Moon },
];

const KEY = 'appearance';

// Storage is passed as a getter: merely touching `localStorage` throws where
// the browser denies it.
export function readAppearance(storage: () => Storage): string {
  try {
    return storage().getItem(KEY) ?? 'system';
  } catch {
    return 'system';
  }
}

export function writeAppearance(storage: () => Storage, value: string): void {
  try {
    storage().setItem(KEY, value);
  } catch {
    // Not kept beyond this page load; the choice still applies now.
  }
}
