import { Plus, QrCode, Server } from 'lucide-preact';
import type { ComponentType } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import { focusable } from '../frame/focus';
import { call } from '../shell';
import { useConnect } from './connect';
import { ConnectStatus } from './ConnectStatus';
import { desktopFlags } from '../frame/flags';
import { loadSpaceList, saveSpaceList, upsertSpace, type Space, type SpaceList } from './list';
import { messageOf } from '../frame/message';
import { resumeArmed } from './resume';
import { validateOrigin, validateSpaceName } from './rules';
import { SpaceForm, type SpaceFormState } from './SpaceForm';
import { SpaceRows } from './SpaceRows';

/**
 * What the manager shows of invitations. Invitations name spaces, so they
 * build on this folder; the page's top hands them in.
 */
export interface Invitations {
  /** `incoming` while the program has not yet said whether a link came with the start. */
  pending: string;
  /** The space a link names; throws what to show when it names none. */
  parse(link: string): Space;
  Share: ComponentType<{ space: Space; close: () => void }>;
  Import: ComponentType<{ accept: (space: Space) => void; close: () => void }>;
}

export interface SpacesManagerProps {
  hosted: boolean;
  /** The build's preset origin, empty for none. */
  preset: string;
  incoming: string;
  clear: () => void;
  invitations: Invitations;
}

const ALREADY_SAVED = '此地址已保存，请核对现有设置';

export function SpacesManager({ hosted, preset, incoming, clear, invitations }: SpacesManagerProps) {
  const { pending, Share, Import } = invitations;
  const flags = useMemo(() => desktopFlags(hosted, navigator.userAgent), [hosted]);
  const [list, setList] = useState<SpaceList>(loadSpaceList);
  // Steps that outlive a render work on the list as last shown.
  const shown = useRef(list);
  const [form, setForm] = useState<SpaceFormState>(() => {
    const empty = shown.current.spaces.length === 0;
    return { open: empty, address: empty ? preset : '', name: '', pairing: false, edited: null, invite: false };
  });
  const [message, setMessage] = useState('');
  const [retry, setRetry] = useState<Space | null>(null);
  const [sharing, setSharing] = useState<Space | null>(null);
  const [removing, setRemoving] = useState<Space | null>(null);
  const [importing, setImporting] = useState(false);

  const persist = (next: SpaceList) => {
    const before = shown.current;
    saveSpaceList(next);
    shown.current = next;
    setList(next);
    // The program's web view reads back a write it could not keep; the
    // program knows whether its folder still takes one. A later save asks
    // again for itself.
    if (!flags.desktop) return;
    call('check_storage').catch((failure: unknown) => {
      if (typeof failure !== 'string' || shown.current !== next) return;
      try {
        saveSpaceList(before);
      } catch {
        // The stored list is the one before anyway: the write never held.
      }
      shown.current = before;
      setList(before);
      setMessage(failure);
    });
  };
  const closeForm = () => setForm((f) => ({ ...f, open: false, edited: null }));

  // Any step of the user disarms auto-resume for this page load; most of
  // them also end the connect in progress.
  const {
    connecting,
    connect: connectSpace,
    cancel: cancelConnect,
    interrupt,
  } = useConnect({
    flags,
    shown,
    persist,
    closeForm,
    show: (text, space) => {
      setMessage(text);
      setRetry(space);
    },
  });

  const openSpaceForm = (space: Space | null, invite: boolean, open = true) => {
    interrupt();
    setMessage('');
    setRetry(null);
    setSharing(null);
    setRemoving(null);
    setImporting(false);
    setForm({
      open,
      address: space?.origin ?? '',
      name: space?.name ?? '',
      pairing: space?.pair ?? false,
      edited: invite ? null : space,
      invite,
    });
  };

  const readForm = (): Space => {
    const origin = validateOrigin(form.address);
    return { origin, name: validateSpaceName(form.name, origin), pair: flags.pairing && form.pairing };
  };

  const saveOrConnect = async (connect: boolean) => {
    try {
      const space = readForm();
      if (!form.edited) {
        const saved = shown.current.spaces.find((s) => s.origin === space.origin);
        if (saved) {
          openSpaceForm(saved, false);
          setMessage(ALREADY_SAVED);
          return;
        }
      }
      if (form.edited && form.edited.pair !== space.pair && flags.desktop) {
        await call('close_workspace', { server: space.origin });
        // Switching pairing off holds even when the connect below fails.
        if (!space.pair) {
          persist(upsertSpace(shown.current, space));
          setForm((f) => ({ ...f, edited: space }));
        }
      }
      if (connect) {
        await connectSpace(space, false);
        return;
      }
      persist(upsertSpace(shown.current, space));
      closeForm();
      setMessage('');
      setRetry(null);
    } catch (failure) {
      setMessage(messageOf(failure));
    }
  };

  const remove = async (space: Space) => {
    interrupt();
    try {
      if (flags.desktop) await call('close_workspace', { server: space.origin });
      const before = shown.current;
      const spaces = before.spaces.filter((s) => s.origin !== space.origin);
      persist({ spaces, last: before.last === space.origin ? '' : before.last, resume: before.resume });
      openSpaceForm(null, false, spaces.length === 0);
    } catch (failure) {
      setRemoving(null);
      setMessage(messageOf(failure));
    }
  };

  const changeResume = (input: HTMLInputElement) => {
    const resume = input.checked;
    if (!resume) interrupt();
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
    if (resumeArmed.get() && incoming !== pending) {
      resumeArmed.clear();
      const { spaces, last, resume } = shown.current;
      const space = spaces.find((s) => s.origin === last);
      if (hosted && space && resume && incoming === '') connectSpace(space, true);
    }
    if (incoming && incoming !== pending) {
      try {
        openSpaceForm(invitations.parse(incoming), true);
      } catch (failure) {
        openSpaceForm(null, false);
        setMessage(messageOf(failure));
      }
      clear();
    }
  }, [incoming]);

  const busy = connecting !== '';
  const hasSpaces = list.spaces.length > 0;

  // A connect disables the form and ends by removing its status line, so the
  // control the keyboard user pressed can go from under them. Then the focus
  // goes to what tells the outcome: the status line while connecting, the
  // alert, the form where it started, or the row of the space it was for.
  const article = useRef<HTMLElement>(null);
  const lastConnect = useRef('');
  if (busy) lastConnect.current = connecting;
  // Read before this render reaches the page: was the focus in here? A
  // dialog hands the focus back itself.
  const at = document.activeElement;
  const focusWasHere = !!at && !at.closest('dialog') && (article.current?.contains(at) ?? false);
  useLayoutEffect(() => {
    const root = article.current;
    if (!focusWasHere || !root || focusable(document.activeElement)) return;
    const row = [...root.querySelectorAll<HTMLElement>('.space-row')].find(
      (r) => r.dataset.origin === lastConnect.current,
    );
    const target = [
      root.querySelector(':scope > [role="status"]'),
      root.querySelector(':scope > [role="alert"]'),
      root.querySelector('.space-form input'),
      row?.querySelector('.primary'),
      root.querySelector('button'),
    ].find(focusable);
    target?.focus();
  });

  return (
    <article class="spaces" ref={article}>
      <header>
        <h2>
          <Server />
          工作空间
        </h2>
        <div class="space-actions">
          <button
            onClick={() => {
              interrupt();
              setImporting(true);
            }}
          >
            <QrCode />
            扫码加入
          </button>
          {!form.open && (
            <button onClick={() => openSpaceForm(null, false)}>
              <Plus />
              添加空间
            </button>
          )}
        </div>
      </header>

      {form.open && (
        <SpaceForm
          form={form}
          pairingOffered={flags.pairing}
          busy={busy}
          cancellable={hasSpaces}
          change={(fields) => {
            setForm((f) => ({ ...f, ...fields }));
            setMessage('');
            setRetry(null);
          }}
          submit={saveOrConnect}
          cancel={() => openSpaceForm(null, false, false)}
        />
      )}

      <ConnectStatus
        connecting={connecting}
        message={message}
        retry={retry}
        stay={cancelConnect}
        connect={(space) => connectSpace(space, false)}
      />

      <SpaceRows
        list={list}
        busy={busy}
        share={(space) => {
          interrupt(false);
          setSharing(space);
        }}
        edit={(space) => openSpaceForm(space, false)}
        remove={(space) => {
          interrupt(false);
          setRemoving(space);
        }}
        open={(space) => connectSpace(space, false)}
      />

      {hosted && hasSpaces && (
        <label class="check-line">
          <input type="checkbox" checked={list.resume} onChange={(e) => changeResume(e.currentTarget)} />
          启动时打开上次使用的空间
        </label>
      )}

      {sharing && <Share space={sharing} close={() => setSharing(null)} />}
      {importing && <Import accept={(space) => openSpaceForm(space, true)} close={() => setImporting(false)} />}
      {removing && (
        <Dialog label="移除空间" close={() => setRemoving(null)}>
          <h2>移除空间</h2>
          <p>
            将移除 <bdi>{removing.name}</bdi> 的本机入口并关闭对应桌面窗口。服务器数据和登录 Cookie 会保留。
          </p>
          <button class="primary" onClick={() => remove(removing)}>
            确认移除
          </button>
        </Dialog>
      )}
    </article>
  );
}
