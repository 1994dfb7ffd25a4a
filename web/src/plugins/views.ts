// The five views a plugin can show, and the one data permission each needs.
import { Activity, Calculator, Database, Hash, NotebookPen } from 'lucide-preact';
import type { Icon } from '../frame/pages';

export type ViewName = 'note' | 'counter' | 'records' | 'device' | 'calculator';
export type Permission = 'storage' | 'records.summary' | 'device.summary';

export interface View {
  /** The permission the view reads through, or none for the calculator. */
  permission?: Permission;
  icon: Icon;
  /** Shown in local mode too; the others need a space's data. */
  local: boolean;
}

export const VIEWS: Readonly<Record<ViewName, View>> = {
  note: { permission: 'storage', icon: NotebookPen, local: true },
  counter: { permission: 'storage', icon: Hash, local: true },
  records: { permission: 'records.summary', icon: Database, local: false },
  device: { permission: 'device.summary', icon: Activity, local: false },
  calculator: { icon: Calculator, local: true },
};

export const PERMISSION_TEXTS: Readonly<Record<Permission, string>> = {
  storage: '读写此插件在本机的私有数据',
  'records.summary': '读取最近记录数量',
  'device.summary': '读取设备在线状态及任务数量',
};

export function isView(value: unknown): value is ViewName {
  return typeof value === 'string' && Object.hasOwn(VIEWS, value);
}

/** Whether the view may run in this mode. */
export function viewAllowed(manifest: { view: ViewName }, local: boolean): boolean {
  return !local || VIEWS[manifest.view].local;
}
