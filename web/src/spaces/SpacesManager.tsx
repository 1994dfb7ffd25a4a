import { ArrowRight, LoaderCircle, Pencil, Plus, QrCode, Server, Share2, Trash2 } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import { PENDING } from '../invite/deep-links';
import { InviteImportDialog } from '../invite/InviteImportDialog';
import { InviteShareDialog } from '../invite/InviteShareDialog';
import { parseInviteLink } from '../invite/link';
import { invoke } from '../shell';
import { desktopFlags } from './flags';
import { loadSpaceList, saveSpaceList, upsertSpace, type Space, type SpaceList } from './list';
import { messageOf } from './message';
import { NetworkFailure, PROBE_LIMIT_MS, probeServer } from './probe';
import { resumeArmed } from './resume';
import { NAME_LIMIT, validateOrigin, validateSpaceName } from './rules';

export interface SpacesManagerProps {
  hosted: boolean;
  /** The build's preset origin, empty for none. */
  preset: string;
  incoming: string;
  clear: () => void;
}

const UNREACHABLE = '暂时无法连接，已保留本地空间。请检查网络、服务地址和服务端版本。';
const NO_PAIRING = '此服务器尚未支持自动配对';
const ALREADY_SAVED = '此地址已保存，请核对现有设置';
const TIMEOUT = 'timeout';
const CANCELLED = 'cancelled';

export function SpacesManager({ hosted, preset, incoming, clear }: SpacesManagerProps) {
  const flags = useMemo(() => desktopFlags(hosted, navigator.userAgent), [hosted]);
  const [list, setList] = useState<SpaceList>(loadSpaceList);
  // Steps that outlive a render work on the list as last shown.
  const shown = useRef(list);
  const [address, setAddress] = useState(() => (shown.current.spaces.length ? '' : preset));
  const [name, setName] = useState('');
  const [pairing, setPairing] = useState(false);
  const [formOpen, setFormOpen] = useState(() => shown.current.spaces.length === 0);
  const [edited, setEdited] = useState<Space | null>(null);
  const [inviteMode, setInviteMode] = useState(false);
  const [connecting, setConnecting] = useState('');
  const current = useRef<AbortController | null>(null);
  const [message, setMessage] = useState('');
  const [retry, setRetry] = useState<Space | null>(null);
  const [sharing, setSharing] = useState<Space | null>(null);
  const [removing, setRemoving] = useState<Space | null>(null);
  const [importing, setImporting] = useState(false);

  const persist = (next: SpaceList) => {
    saveSpaceList(next);
    shown.current = next;
    setList(next);
  };

  const cancelConnect = () => {
    current.current?.abort(CANCELLED);
    current.current = null;
    setConnecting('');
  };

  const connectSpace = async (space: Space, resuming: boolean) => {
    resumeArmed.clear();
    const connect = new AbortController();
    cancelConnect();
    current.current = connect;
    setConnecting(space.origin);
    setMessage('');
    setRetry(null);
    const before = shown.current;
    // The limit covers the probe alone; a slow window is not cut off.
    const timer = setTimeout(() => connect.abort(TIMEOUT), PROBE_LIMIT_MS);
    try {
      let supported: boolean;
      try {
        supported = await probeServer(space.origin, connect.signal);
      } finally {
        clearTimeout(timer);
      }
      if (connect.signal.aborted) return;
      if (space.pair && !supported) throw new Error(NO_PAIRING);
      const updated = upsertSpace(before, space);
      if (flags.desktop) {
        await invoke('open_workspace', { server: space.origin, pair: space.pair && flags.pairing });
        if (connect.signal.aborted) return;
      }
      persist({ ...updated, last: space.origin });
      setFormOpen(false);
      setEdited(null);
      if (!flags.desktop) window.location.assign(space.origin);
    } catch (failure) {
      const timedOut = connect.signal.aborted && connect.signal.reason === TIMEOUT;
      if (connect.signal.aborted && !timedOut) return;
      setRetry(space);
      setMessage(
        resuming || timedOut || failure instanceof NetworkFailure ? `${space.name} ${UNREACHABLE}` : messageOf(failure),
      );
    } finally {
      clearTimeout(timer);
      if (current.current === connect) {
        current.current = null;
        setConnecting('');
      }
    }
  };

  const openSpaceForm = (space: Space | null, invite: boolean) => {
    resumeArmed.clear();
    cancelConnect();
    setMessage('');
    setRetry(null);
    setSharing(null);
    setRemoving(null);
    setImporting(false);
    setAddress(space?.origin ?? '');
    setName(space?.name ?? '');
    setPairing(space?.pair ?? false);
    setEdited(invite ? null : space);
    setFormOpen(true);
    setInviteMode(invite);
  };

  const readForm = (): Space => {
    const origin = validateOrigin(address);
    return { origin, name: validateSpaceName(name, origin), pair: flags.pairing && pairing };
  };

  const saveOrConnect = async (connect: boolean) => {
    try {
      const space = readForm();
      if (!edited) {
        const saved = shown.current.spaces.find((s) => s.origin === space.origin);
        if (saved) {
          openSpaceForm(saved, false);
          setMessage(ALREADY_SAVED);
          return;
        }
      }
      if (edited && edited.pair !== space.pair && flags.desktop) {
        await invoke('close_workspace', { server: space.origin });
        // Switching pairing off holds even when the connect below fails.
        if (!space.pair) {
          persist(upsertSpace(shown.current, space));
          setEdited(space);
        }
      }
      if (connect) {
        await connectSpace(space, false);
        return;
      }
      persist(upsertSpace(shown.current, space));
      setFormOpen(false);
      setEdited(null);
      setMessage('');
      setRetry(null);
    } catch (failure) {
      setMessage(messageOf(failure));
    }
  };

  const remove = async (space: Space) => {
    cancelConnect();
    try {
      if (flags.desktop) await invoke('close_workspace', { server: space.origin });
      const before = shown.current;
      const spaces = before.spaces.filter((s) => s.origin !== space.origin);
      persist({ spaces, last: before.last === space.origin ? '' : before.last, resume: before.resume });
      openSpaceForm(null, false);
      setFormOpen(spaces.length === 0);
    } catch (failure) {
      setRemoving(null);
      setMessage(messageOf(failure));
    }
  };

  const changeResume = (input: HTMLInputElement) => {
    const resume = input.checked;
    if (!resume) {
      resumeArmed.clear();
      cancelConnect();
    }
    try {
      persist({ ...shown.current, resume });
    } catch (failure) {
      input.checked = shown.current.resume;
      setMessage(messageOf(failure));
    }
  };

  // An invitation present at start wins over auto-resume: the resume check
  // runs first and stands down while a link is there.
  useEffect(() => {
    if (resumeArmed.get() && incoming !== PENDING) {
      resumeArmed.clear();
      const { spaces, last, resume } = shown.current;
      const space = spaces.find((s) => s.origin === last);
      if (hosted && space && resume && incoming === '') connectSpace(space, true);
    }
    if (incoming && incoming !== PENDING) {
      try {
        openSpaceForm(parseInviteLink(incoming), true);
      } catch (failure) {
        openSpaceForm(null, false);
        setMessage(messageOf(failure));
      }
      clear();
    }
  }, [incoming]);

  useEffect(() => () => current.current?.abort(CANCELLED), []);

  const busy = connecting !== '';
  const hasSpaces = list.spaces.length > 0;

  return (
    <article class="spaces">
      <header>
        <h2>
          <Server />
          工作空间
        </h2>
        <div class="space-actions">
          <button
            onClick={() => {
              resumeArmed.clear();
              cancelConnect();
              setImporting(true);
            }}
          >
            <QrCode />
            扫码加入
          </button>
          {!formOpen && (
            <button onClick={() => openSpaceForm(null, false)}>
              <Plus />
              添加空间
            </button>
          )}
        </div>
      </header>

      {formOpen && (
        <form
          class="space-form"
          onSubmit={(e) => {
            e.preventDefault();
            saveOrConnect(true);
          }}
        >
          <p>{inviteMode ? '请先核对邀请来源和服务器域名，确认后再连接。' : '连接自托管服务器，或直接使用下方本地工具。'}</p>
          <label>
            <input
              aria-label="服务地址"
              placeholder="https://space.example.com"
              value={address}
              disabled={busy}
              readOnly={edited !== null}
              onInput={(e) => {
                setAddress(e.currentTarget.value);
                setPairing(false);
                setMessage('');
              }}
            />
          </label>
          <label>
            <input
              aria-label="空间名称"
              placeholder="空间名称（可选）"
              maxLength={NAME_LIMIT}
              value={name}
              disabled={busy}
              onInput={(e) => {
                setName(e.currentTarget.value);
                setMessage('');
                setRetry(null);
              }}
            />
          </label>
          {flags.pairing && (
            <label class="check-line">
              <input
                type="checkbox"
                checked={pairing}
                disabled={busy}
                onChange={(e) => {
                  setPairing(e.currentTarget.checked);
                  setMessage('');
                  setRetry(null);
                }}
              />
              登录后自动配对此电脑
            </label>
          )}
          {flags.pairing && pairing && (
            <p>
              仅对可信服务器开启。登录后，该空间的管理员可浏览 PikPak 文件列表、发起下载并读取本空间的下载目录。关闭远程窗口将停止自动配对设备。
            </p>
          )}
          <div class="space-actions">
            <button type="submit" class="primary" disabled={busy}>
              连接
              <ArrowRight />
            </button>
            <button type="button" disabled={busy} onClick={() => saveOrConnect(false)}>
              保存
            </button>
            {hasSpaces && (
              <button
                type="button"
                onClick={() => {
                  openSpaceForm(null, false);
                  setFormOpen(false);
                }}
              >
                取消
              </button>
            )}
          </div>
        </form>
      )}

      {busy && (
        <p class="space-actions" role="status">
          <LoaderCircle />
          正在连接
          <span>{connecting}</span>
          <button onClick={cancelConnect}>留在本地</button>
        </p>
      )}

      {message && (
        <div class="space-actions" role="alert">
          {message}
          {retry && <button onClick={() => connectSpace(retry, false)}>重试连接</button>}
        </div>
      )}

      {list.spaces.map((space) => (
        <div class="space-row" key={space.origin}>
          <div>
            <strong>{space.name}</strong>
            <small>{space.origin}</small>
            {space.origin === list.last && <small>{space.pair ? '上次使用 · 自动配对' : '上次使用'}</small>}
          </div>
          <div class="space-actions">
            <button
              title="分享"
              aria-label={`分享 ${space.name}`}
              onClick={() => {
                resumeArmed.clear();
                setSharing(space);
              }}
            >
              <Share2 />
            </button>
            <button title="编辑" aria-label={`编辑 ${space.name}`} onClick={() => openSpaceForm(space, false)}>
              <Pencil />
            </button>
            <button
              title="移除"
              aria-label={`移除 ${space.name}`}
              onClick={() => {
                resumeArmed.clear();
                setRemoving(space);
              }}
            >
              <Trash2 />
            </button>
            <button
              class="primary"
              aria-label={`打开 ${space.name}`}
              disabled={busy}
              onClick={() => connectSpace(space, false)}
            >
              打开
              <ArrowRight />
            </button>
          </div>
        </div>
      ))}

      {hosted && hasSpaces && (
        <label class="check-line">
          <input type="checkbox" checked={list.resume} onChange={(e) => changeResume(e.currentTarget)} />
          启动时打开上次使用的空间
        </label>
      )}

      {sharing && <InviteShareDialog space={sharing} close={() => setSharing(null)} />}
      {importing && <InviteImportDialog accept={(space) => openSpaceForm(space, true)} close={() => setImporting(false)} />}
      {removing && (
        <Dialog close={() => setRemoving(null)}>
          <h2>移除空间</h2>
          <p>将移除 {removing.name} 的本机入口并关闭对应桌面窗口。服务器数据和登录 Cookie 会保留。</p>
          <button class="primary" onClick={() => remove(removing)}>
            确认移除
          </button>
        </Dialog>
      )}
    </article>
  );
}
