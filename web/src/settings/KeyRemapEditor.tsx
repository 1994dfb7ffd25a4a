// The Settings block of the key remapper: the program's rules, edited here
// and saved as a whole, which the program confirms in a box of its own.
import { ArrowRight, Pencil, Plus, Trash2 } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import { returnFocus } from '../frame/focus';
import { bridgePresent, call, type ShortcutRule } from '../shell';
import { isShortcuts, read } from '../shell/answers';
import { ChordEditor } from './ChordEditor';
import { RULE_LIMIT, rulesText } from './chords';
import { usePress } from '../frame/press';

const WAYLAND_NOTE = 'Wayland 会话中，映射只在 X11 窗口中生效，也不能触发桌面自身的快捷键。';

export function KeyRemapEditor() {
  const [working, setWorking] = useState<ShortcutRule[] | null>(null);
  const [saved, setSaved] = useState<ShortcutRule[]>([]);
  const [message, setMessage] = useState('');
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [wayland, setWayland] = useState(false);
  const pressed = usePress();
  const block = useRef<HTMLDivElement>(null);
  const add = useRef<HTMLButtonElement>(null);
  const focusInBlock = useRef(false);

  // An edit can take away the control that made it (a deleted row, "撤销"
  // with its footer): the keyboard user's place is then the block's own
  // "添加映射", not the document.
  useLayoutEffect(() => {
    if (!focusInBlock.current) return;
    focusInBlock.current = false;
    const at = document.activeElement;
    if (!at || at === document.body) returnFocus(add.current?.disabled ? null : add.current);
  }, [working]);

  useEffect(() => {
    if (!bridgePresent()) return;
    let alive = true;
    read('read_shortcuts', isShortcuts).then(
      (s) => {
        if (!alive) return;
        setWorking(s.rules);
        setSaved(s.rules);
        setWayland(s.wayland === true);
        // A start-up error of the program shows at once.
        setMessage(s.error);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  if (!working) return null;
  const changed = rulesText(saved) !== rulesText(working);

  const edit = (next: ShortcutRule[]) => {
    focusInBlock.current = block.current?.contains(document.activeElement) ?? false;
    setWorking(next);
    setMessage('');
  };
  const save = async () => {
    setSaving(true);
    setMessage('');
    try {
      // Answered only once the user has answered the program's box.
      await call('save_shortcuts', { rules: working });
      setSaved(working);
      setMessage('已保存到本机');
    } catch (failure) {
      setMessage(typeof failure === 'string' ? failure : '保存失败，请重试');
    } finally {
      setSaving(false);
    }
  };

  return (
    <div class="info shortcuts" ref={block}>
      <header>
        <b>按键重映射</b>
        <button ref={add} disabled={saving || working.length >= RULE_LIMIT} onClick={() => setEditing(working.length)}>
          <Plus />
          添加映射
        </button>
      </header>
      <p>仅在本机运行 Torvane 时全局生效。松开原快捷键后触发。</p>
      {wayland && <p class="wayland-note">{WAYLAND_NOTE}</p>}
      {working.map((rule, i) => (
        <div class="binding" key={i}>
          <span class="key-pair">
            <kbd>{rule.from}</kbd>
            {/* A pair that wraps moves the arrow with the target, never leaving it at a line's end. */}
            <span>
              <ArrowRight />
              <kbd>{rule.to}</kbd>
            </span>
          </span>
          <span class="key-actions">
            <button aria-label="编辑映射" title="编辑映射" disabled={saving} onClick={() => setEditing(i)}>
              <Pencil />
            </button>
            <button
              aria-label="删除映射"
              title="删除映射"
              disabled={saving}
              onClick={() => edit(working.filter((_, j) => j !== i))}
            >
              <Trash2 />
            </button>
            <button
              role="switch"
              aria-checked={rule.enabled}
              aria-label={`启用 ${rule.from} 到 ${rule.to}`}
              disabled={saving}
              onClick={() => edit(working.map((r, j) => (j === i ? { ...r, enabled: !r.enabled } : r)))}
            />
          </span>
        </div>
      ))}
      {(changed || message) && (
        <div class="chord-footer">
          <span role="status" tabIndex={-1} ref={pressed.status}>
            {saving ? '请在 Windows 窗口确认' : message || '更改尚未保存'}
          </span>
          {changed && (
            <span>
              <button disabled={saving} onClick={() => edit(saved)}>
                撤销
              </button>
              <button class="apply" aria-disabled={saving} onClick={pressed.press(saving, save)}>
                保存映射
              </button>
            </span>
          )}
        </div>
      )}
      {editing !== null && (
        <Dialog label={editing < working.length ? '编辑映射' : '添加映射'} close={() => setEditing(null)}>
          <ChordEditor
            initial={working[editing]}
            close={() => setEditing(null)}
            apply={(rule) => {
              const next = [...working];
              next[editing] = rule;
              edit(next);
              setEditing(null);
            }}
          />
        </Dialog>
      )}
    </div>
  );
}
