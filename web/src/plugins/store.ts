// The per-mode plugin store in local storage and the pages it lets through.
import { BUILTIN_PAGES, pluginPage, type PageEntry } from '../frame/pages';
import { MAX_PLUGINS, type InstalledPlugin } from './installed';
import { verifyPackage } from './package';
import { VIEWS, viewAllowed } from './views';

export interface PluginStore {
  /** Switched-off built-in pages, and the key-remapping module when it is off. */
  off: string[];
  /** In installation order, one per id. */
  plugins: InstalledPlugin[];
}

export const EMPTY_STORE: PluginStore = { off: [], plugins: [] };

export const STORE_DAMAGED = '插件配置损坏';
export const ROLLBACK_INVALID = '回滚包无效';

export function storeKey(local: boolean): string {
  return local ? 'torvane.v1.local' : 'torvane.v1.remote';
}

export function pageAllowed(id: string, local: boolean): boolean {
  return !(local && BUILTIN_PAGES.find((p) => p.id === id)?.remoteOnly);
}

/** Whether the plugin has a page: switched on, with a view this mode may show. */
const hasPage = (plugin: InstalledPlugin, local: boolean): boolean =>
  plugin.enabled && viewAllowed(plugin.current.manifest, local);

export function visiblePages(store: PluginStore, local: boolean): PageEntry[] {
  const builtin = BUILTIN_PAGES.filter((p) => pageAllowed(p.id, local) && (p.core || !store.off.includes(p.id))).map(
    (p) => ({ id: p.id, name: p.id, icon: p.icon }),
  );
  const plugins = store.plugins
    .filter((p) => hasPage(p, local))
    .map((p) => ({
      id: pluginPage(p.current.manifest.id),
      name: p.current.manifest.name,
      icon: VIEWS[p.current.manifest.view].icon,
    }));
  return [...builtin, ...plugins];
}

/**
 * The plugin whose page the page id names, when it has one. A store written
 * elsewhere may hold a view this mode never shows: that plugin has no page.
 */
export function pluginOnPage(store: PluginStore, id: string, local: boolean): InstalledPlugin | undefined {
  return store.plugins.find((p) => pluginPage(p.current.manifest.id) === id && hasPage(p, local));
}

async function readPlugin(stored: any): Promise<InstalledPlugin> {
  const hasPrevious = stored?.previous !== undefined;
  const [current, previous] = await Promise.all([
    verifyPackage(stored?.current?.source),
    hasPrevious ? verifyPackage(stored.previous?.source) : undefined,
  ]);
  if (previous && (previous.fingerprint !== current.fingerprint || previous.manifest.id !== current.manifest.id)) {
    throw new Error(ROLLBACK_INVALID);
  }
  const grants = Array.isArray(stored.grants) ? stored.grants : [];
  return {
    current,
    ...(previous ? { previous } : {}),
    grants: current.manifest.permissions.filter((p) => grants.includes(p)),
    enabled: stored.enabled === true,
    data: typeof stored.data === 'string' ? stored.data : '',
  };
}

/**
 * Reads the stored text anew: every package is verified again from its
 * source, side by side, and the first failure fails the whole store.
 */
export async function loadPluginStore(text: string | null | undefined): Promise<PluginStore> {
  if (!text) return { off: [], plugins: [] };
  const value = JSON.parse(text);
  if (!Array.isArray(value?.off) || !Array.isArray(value?.plugins) || value.plugins.length > MAX_PLUGINS) {
    throw new Error(STORE_DAMAGED);
  }
  const plugins = await Promise.all(value.plugins.map(readPlugin));
  const ids = new Set(plugins.map((p) => p.current.manifest.id));
  if (ids.size !== plugins.length) throw new Error(STORE_DAMAGED);
  return { off: value.off, plugins };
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
