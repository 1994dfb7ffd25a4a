// The Home page of a space: what the device holds and the newest records.
import { ArrowDownToLine, ArrowRight, ChartColumn, Cloud, File, FolderOpen, Sparkles } from 'lucide-preact';
import type { ComponentType } from 'preact';
import { EmptyState } from '../frame/EmptyState';
import { CLOUD, DEVICE, LOCAL_FILES, RECORDS, TASKS } from '../frame/pages';
import { createdText, isActive, valueText, type DeviceState, type RecordRow } from './model';
import { Isolated, PathText } from './ServerText';

export interface SpaceOverviewProps {
  state: DeviceState | null;
  rows: RecordRow[];
  go: (page: string) => void;
  visible: (page: string) => boolean;
}

interface Metric {
  page: string;
  title: string;
  icon: ComponentType;
  value: number | null;
}

const shortDate = (date: Date) => date.toLocaleDateString('zh-CN', { month: 'short', day: 'numeric' });

export function SpaceOverview({ state, rows, go, visible }: SpaceOverviewProps) {
  const metrics: Metric[] = [
    { page: CLOUD, title: '网盘文件', icon: Cloud, value: state ? state.cloud.length : null },
    { page: LOCAL_FILES, title: '本地文件', icon: FolderOpen, value: state ? state.local.length : null },
    { page: TASKS, title: '进行中', icon: ArrowDownToLine, value: state ? state.tasks.filter(isActive).length : null },
    { page: RECORDS, title: '近期记录', icon: ChartColumn, value: rows.length },
  ].filter((m) => visible(m.page));

  const tasks = state ? [...state.tasks.filter(isActive), ...state.tasks.filter((t) => !isActive(t))] : [];
  const tasksHeader = !state
    ? { text: '检查连接', page: DEVICE }
    : tasks.length > 0 || !visible(CLOUD)
      ? { text: '查看全部', page: TASKS }
      : { text: '打开 PikPak', page: CLOUD };

  return (
    <>
      {metrics.length > 0 && (
        <div class="metrics">
          {metrics.map((m) => (
            <button key={m.page} onClick={() => go(m.page)}>
              <small>
                <m.icon />
                {m.title}
              </small>
              <b>{m.value ?? '—'}</b>
              <ArrowRight />
            </button>
          ))}
        </div>
      )}
      <div class="summary">
        {visible(TASKS) && (
          <article>
            <header>
              <h2>
                <ArrowDownToLine />
                下载任务
              </h2>
              <button onClick={() => go(tasksHeader.page)}>{tasksHeader.text}</button>
            </header>
            {!state ? (
              <EmptyState text="设备未连接" />
            ) : tasks.length === 0 ? (
              <EmptyState text="暂无下载任务" />
            ) : (
              tasks.slice(0, 4).map((t) => (
                <button class="line" key={t.Path} onClick={() => go(TASKS)}>
                  <File />
                  <span>
                    <PathText path={t.Path} />
                  </span>
                  <small class="task-state" data-status={t.Status}>
                    <Isolated text={t.Status} />
                  </small>
                </button>
              ))
            )}
          </article>
        )}
        {visible(RECORDS) && (
          <article>
            <header>
              <h2>
                <Sparkles />
                最新导入
              </h2>
              <button onClick={() => go(RECORDS)}>
                看板 <ArrowRight />
              </button>
            </header>
            {rows.length === 0 ? (
              <EmptyState text="暂无导入记录" />
            ) : (
              rows.slice(0, 4).map((row, i) => (
                <button class="line" key={rowKey(row, i)} onClick={() => go(RECORDS)}>
                  <ChartColumn />
                  <span>
                    <Isolated text={valueText(row.dataset)} />
                  </span>
                  <small>
                    <Isolated text={createdText(row.created, shortDate)} />
                  </small>
                </button>
              ))
            )}
          </article>
        )}
      </div>
    </>
  );
}

/** A card's key: the record's `id` when it can be one. */
export function rowKey(row: RecordRow, index: number): string | number {
  return typeof row.id === 'string' || typeof row.id === 'number' ? row.id : `#${index}`;
}
