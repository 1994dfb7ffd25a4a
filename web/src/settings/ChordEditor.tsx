// The dialog body that edits one rule, or makes a new one.
import { useState } from 'preact/hooks';
import { ChordInput } from './ChordInput';
import { NEW_RULE, SOURCE_TITLE, TARGET_TITLE, chordProblem } from './chords';
import type { ShortcutRule } from '../shell';

export interface ChordEditorProps {
  initial?: ShortcutRule;
  close: () => void;
  apply: (rule: ShortcutRule) => void;
}

export function ChordEditor({ initial, close, apply }: ChordEditorProps) {
  const [rule, setRule] = useState<ShortcutRule>(initial ?? NEW_RULE);
  const problem = chordProblem(rule);
  return (
    <div class="chord-editor">
      <h2>{initial ? '编辑映射' : '添加映射'}</h2>
      <ChordInput title={SOURCE_TITLE} value={rule.from} change={(from) => setRule({ ...rule, from })} />
      <ChordInput title={TARGET_TITLE} value={rule.to} change={(to) => setRule({ ...rule, to })} />
      <p>{problem || '选择修饰键和主键，确定后在设置页保存。'}</p>
      <div class="chord-buttons">
        <button type="button" onClick={close}>
          取消
        </button>
        <button type="button" class="apply" disabled={problem !== ''} onClick={() => apply(rule)}>
          确定
        </button>
      </div>
    </div>
  );
}
