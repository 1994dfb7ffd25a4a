// The built-in pages: their ids double as the names shown.
import {
  ArrowDownToLine,
  Blocks,
  ChartColumn,
  Cloud,
  FolderOpen,
  House,
  Monitor,
  RefreshCw,
  Settings,
} from 'lucide-preact';
import type { ComponentType } from 'preact';

export type Icon = ComponentType<{ size?: number | string }>;

export interface PageEntry {
  id: string;
  name: string;
  icon: Icon;
}

export interface BuiltinPage {
  id: string;
  icon: Icon;
  /** Cannot be switched off. */
  core: boolean;
  /** Never shown in local mode. */
  remoteOnly: boolean;
  /** The line the plugin center shows for a page that can be switched off. */
  about?: string;
}

// Each id is stored (the plugin store's `off` list) and shown as it stands.
export const HOME = '首页';
export const CLOUD = 'PikPak';
export const LOCAL_FILES = '本地文件';
export const TASKS = '下载任务';
export const RECORDS = '数据看板';
export const SYNC = '文件同步';
export const DEVICE = '我的设备';
export const PLUGINS = '插件中心';
export const SETTINGS = '设置';

/** Not a page: the key remapper, switched off through the same `off` list. */
export const KEY_REMAP = '按键重映射';

/** The page of an installed plugin. */
export const pluginPage = (id: string): string => `plugin:${id}`;

export const BUILTIN_PAGES: readonly BuiltinPage[] = [
  { id: HOME, icon: House, core: true, remoteOnly: false },
  { id: CLOUD, icon: Cloud, core: false, remoteOnly: true, about: '浏览网盘，手动发起下载' },
  { id: LOCAL_FILES, icon: FolderOpen, core: false, remoteOnly: true, about: '浏览下载设备上的文件' },
  { id: TASKS, icon: ArrowDownToLine, core: false, remoteOnly: true, about: '查看下载进度和历史' },
  { id: RECORDS, icon: ChartColumn, core: false, remoteOnly: true, about: '浏览 AI 导入的最近记录' },
  { id: SYNC, icon: RefreshCw, core: false, remoteOnly: false, about: '查看 Syncthing 同步配置指南' },
  { id: DEVICE, icon: Monitor, core: true, remoteOnly: false },
  { id: PLUGINS, icon: Blocks, core: true, remoteOnly: false },
  { id: SETTINGS, icon: Settings, core: true, remoteOnly: false },
];

/** Where go() lands: the page itself when it is visible, else the Home page. */
export function landing(id: string, pages: readonly PageEntry[]): string {
  return pages.some((p) => p.id === id) ? id : HOME;
}

/** The top bar's title for the current page. */
export function pageTitle(id: string, local: boolean, pluginName?: string): string {
  if (id === HOME) return local ? '本地空间' : '空间概览';
  return pluginName ?? id;
}
