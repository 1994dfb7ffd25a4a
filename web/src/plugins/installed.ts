// An installed plugin's life: install and upgrade, rollback, and the grants
// its page reads through.
import { BUILTIN_PAGES } from '../frame/pages';
import type { VerifiedPackage } from './package';
import type { Permission } from './views';

export interface InstalledPlugin {
  current: VerifiedPackage;
  /** The package in use before the last upgrade; one level only. */
  previous?: VerifiedPackage;
  grants: Permission[];
  enabled: boolean;
  /** The plugin's own saved data. */
  data: string;
}

export const MAX_PLUGINS = 50;
export const TOO_MANY_PLUGINS = `最多安装 ${MAX_PLUGINS} 个插件`;
export const NAME_TAKEN = '名称已被占用';
export const PUBLISHER_CHANGED = '发布者或插件标识发生变化';
export const NOT_HIGHER = '请使用更高版本';
export const NO_ROLLBACK = '没有可回滚版本';

/** Compares two checked versions number by number from the left. */
export function compareVersions(a: string, b: string): number {
  const x = a.split('.').map(Number);
  const y = b.split('.').map(Number);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return 0;
}

/**
 * A new plugin, or `existing` upgraded: the upgrade keeps the data, switches
 * the plugin on, grants every permission again and keeps the old package as
 * the one rollback target.
 */
export function installPlugin(pkg: VerifiedPackage, existing?: InstalledPlugin): InstalledPlugin {
  if (existing) {
    const old = existing.current;
    if (pkg.fingerprint !== old.fingerprint || pkg.manifest.id !== old.manifest.id) throw new Error(PUBLISHER_CHANGED);
    if (compareVersions(pkg.manifest.version, old.manifest.version) <= 0) throw new Error(NOT_HIGHER);
  }
  return {
    current: pkg,
    ...(existing ? { previous: existing.current } : {}),
    grants: [...pkg.manifest.permissions],
    enabled: true,
    data: existing?.data ?? '',
  };
}

/**
 * The plugin list with `pkg` installed: an upgrade takes the place of the
 * plugin with its id, a new plugin comes last. A name is one page's name
 * only, so neither a built-in page's nor another plugin's may be taken.
 */
export function installInto(plugins: readonly InstalledPlugin[], pkg: VerifiedPackage): InstalledPlugin[] {
  const existing = plugins.find((p) => p.current.manifest.id === pkg.manifest.id);
  const name = pkg.manifest.name;
  if (
    BUILTIN_PAGES.some((p) => p.id === name) ||
    plugins.some((p) => p !== existing && p.current.manifest.name === name)
  ) {
    throw new Error(NAME_TAKEN);
  }
  const plugin = installPlugin(pkg, existing);
  if (existing) return plugins.map((p) => (p === existing ? plugin : p));
  if (plugins.length >= MAX_PLUGINS) throw new Error(TOO_MANY_PLUGINS);
  return [...plugins, plugin];
}

/** Back to the package before the last upgrade; grants the old manifest lacks are dropped. */
export function rollbackPlugin(plugin: InstalledPlugin): InstalledPlugin {
  const previous = plugin.previous;
  if (!previous) throw new Error(NO_ROLLBACK);
  return {
    current: previous,
    grants: plugin.grants.filter((p) => previous.manifest.permissions.includes(p)),
    enabled: plugin.enabled,
    data: plugin.data,
  };
}

export function hasGrant(plugin: InstalledPlugin, permission: Permission): boolean {
  return (
    plugin.enabled && plugin.grants.includes(permission) && plugin.current.manifest.permissions.includes(permission)
  );
}
