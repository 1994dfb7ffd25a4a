// The per-mode plugin store in local storage and the pages it lets through.
import { BUILTIN_PAGES, type PageEntry } from '../frame/pages';

export interface InstalledPlugin {
  current: { manifest: { id: string; name: string; view: string } };
  enabled: boolean;
}

export interface PluginStore {
  off: string[];
  plugins: InstalledPlugin[];
}

export const EMPTY_STORE: PluginStore = { off: [], plugins: [] };

const MAX_PLUGINS = 50;

export function storeKey(local: boolean): string {
  return local ? 'torvane.v1.local' : 'torvane.v1.remote';
}

export function pageAllowed(id: string, local: boolean): boolean {
  return !(local && BUILTIN_PAGES.find((p) => p.id === id)?.remoteOnly);
}

export function visiblePages(store: PluginStore, local: boolean): PageEntry[] {
  return BUILTIN_PAGES
    .filter((p) => pageAllowed(p.id, local) && (p.core || !store.off.includes(p.id)))
    .map((p) => ({ id: p.id, name: p.id, icon: p.icon }));
}

export async function loadPluginStore(text: string | null): Promise<PluginStore> {
  if (!text) return { off: [], plugins: [] };
  const value = JSON.parse(text);
  if (!Array.isArray(value?.off) || !Array.isArray(value?.plugins) || value.plugins.length > MAX_PLUGINS) {
    throw new Error('插件配置损坏');
  }
  // Stored packages run code in the page: without their signatures checked
  // none may be used, so a store that holds any cannot be read yet.
  if (value.plugins.length > 0) throw new Error('插件签名无效');
  return { off: value.off, plugins: [] };
}

/** Writes the whole store; false when the storage refused it. */
export function savePluginStore(store: PluginStore, local: boolean): boolean {
  try {
    localStorage.setItem(storeKey(local), JSON.stringify(store));
    return true;
  } catch {
    return false;
  }
}
