// The body of the three device pages: the cloud listing, the device's
// downloaded files and the download tasks.
import { Download, File, RefreshCw, Search } from 'lucide-preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import { EmptyState } from '../frame/EmptyState';
import { CLOUD, LOCAL_FILES, TASKS } from '../frame/pages';
import type { SpaceActions } from './api';
import {
  fileUrl,
  formatSize,
  isActive,
  matchingPaths,
  TASK_FAILED,
  taskSizes,
  type DeviceState,
  type FileEntry,
  type Task,
} from './model';
import { RowWindow } from './RowWindow';
import { Isolated, PathText } from './ServerText';

/** The files the preview dialog can show; the device serves these inline. */
const PREVIEWABLE = /\.(mp4|webm|mp3|png|jpg|jpeg|gif|webp)$/i;

/** What a screen reader calls each page's list. */
const LIST_NAMES: Record<string, string> = { [CLOUD]: '网盘文件', [LOCAL_FILES]: '本地文件', [TASKS]: '下载任务' };

export interface FileListProps {
  state: DeviceState;
  tab: string;
  preview: (path: string) => void;
  space: SpaceActions;
}

function items(state: DeviceState, tab: string): FileEntry[] {
  if (tab === CLOUD) return state.cloud;
  if (tab === TASKS) return state.tasks;
  return state.local;
}

function cloudLine(state: DeviceState) {
  if (state.warning) return <Isolated text={state.warning} />;
  if (state.auto) {
    return (
      <>
        每 5 分钟自动下载 <PathText path={`/${state.auto}`} /> 下的新文件
      </>
    );
  }
  return '手动选择文件下载到 Windows';
}

/** The list's items whose path holds the search text, worked out again only when one of them changed. */
function useShown(source: FileEntry[], search: string): FileEntry[] {
  const paths = useMemo(() => source.map((item) => item.Path.toLowerCase()), [source]);
  const last = useRef<{ paths: string[]; needle: string; found: number[] } | null>(null);
  return useMemo(() => {
    const needle = search.toLowerCase();
    if (!needle) {
      last.current = null;
      return source;
    }
    const before = last.current;
    const narrower = before && before.paths === paths && needle.includes(before.needle) ? before.found : undefined;
    const found = matchingPaths(paths, needle, narrower);
    last.current = { paths, needle, found };
    return found.map((i) => source[i]);
  }, [source, paths, search]);
}

const pathOf = (item: FileEntry) => item.Path;

export function FileList({ state, tab, preview, space }: FileListProps) {
  const [search, setSearch] = useState('');
  const shown = useShown(items(state, tab), search);
  const tasks = useMemo(() => new Map<string, Task>(state.tasks.map((t) => [t.Path, t])), [state.tasks]);
  const local = useMemo(() => new Set(state.local.map((f) => f.Path)), [state.local]);
  const onTasks = tab === TASKS;

  const row = (item: FileEntry) => {
    const path = item.Path;
    const task = tasks.get(path);
    const active = isActive(task);
    const sizes = task && taskSizes(item.Size, task);
    const button = active ? task!.Status : task?.Status === TASK_FAILED ? '重试' : '下载到电脑';
    return (
      <>
        <File class="file-icon" />
        <div>
          <b>
            <PathText path={path} />
          </b>
          <small>
            {formatSize(item.Size)}{' '}
            {onTasks && task && (
              <>
                {' · '}
                <Isolated text={task.Status} />
                {active ? ` ${formatSize(sizes!.done)}` : ''}
              </>
            )}
          </small>
          {onTasks && active && (
            // Keyed: a bar that once had a value cannot lose it again.
            <progress
              key={sizes!.size === null || sizes!.done === null ? 'unknown' : 'known'}
              aria-label={`下载进度 ${path}`}
              max={sizes!.size || 1}
              value={sizes!.size === null || sizes!.done === null ? undefined : sizes!.done}
            />
          )}
        </div>
        {local.has(path) ? (
          // Not a div: the row stretches its divs, and the actions keep their width.
          <span class="actions">
            {PREVIEWABLE.test(path) && (
              <button aria-label={`预览 ${path}`} onClick={() => preview(path)}>
                预览
              </button>
            )}
            <a aria-label={`保存到此设备 ${path}`} title="保存到此设备" download href={`${fileUrl(path)}&save`}>
              <Download />
            </a>
          </span>
        ) : (
          <button aria-label={`${button} ${path}`} disabled={active} onClick={() => space.download(path)}>
            {button}
          </button>
        )}
      </>
    );
  };

  return (
    <>
      {tab === CLOUD && <p>{cloudLine(state)}</p>}
      <header>
        <label>
          <Search />
          <input
            value={search}
            placeholder="搜索文件"
            aria-label="搜索文件"
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        </label>
        {tab === CLOUD && (
          <button onClick={() => space.refresh()}>
            <RefreshCw />
            刷新
          </button>
        )}
      </header>
      <article class="file-list">
        {shown.length > 0 ? (
          <RowWindow items={shown} rowKey={pathOf} row={row} label={LIST_NAMES[tab] ?? '文件'} />
        ) : (
          <EmptyState text={search ? '没有匹配结果' : `暂无${onTasks ? '任务' : '文件'}`} />
        )}
      </article>
    </>
  );
}
