// The chord texts the key block composes and the rules it keeps. The
// program checks every rule again when it is saved; the page offers only
// what that syntax can say.
import type { ShortcutRule } from '../shell';

/** In the order a chord's text must name them. */
export const MODIFIERS = ['Ctrl', 'Alt', 'Win', 'Shift'] as const;

export const MAIN_KEYS: readonly string[] = [
  ...Array.from({ length: 26 }, (_, i) => String.fromCharCode(65 + i)),
  ...Array.from({ length: 10 }, (_, i) => String(i)),
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
];

export const SOURCE_TITLE = '原快捷键';
export const TARGET_TITLE = '目标快捷键';
/** Reserved by the program; never a source. */
export const SOURCE_FORBIDDEN_KEY = 'F12';

export const NEW_RULE: ShortcutRule = { from: 'Ctrl+Alt+A', to: 'Win+Shift+S', enabled: true };
export const RULE_LIMIT = 32;

export interface ChordParts {
  modifiers: string[];
  key: string;
}

export function splitChord(value: string): ChordParts {
  const pieces = value.split('+');
  const key = pieces.pop() ?? '';
  return { modifiers: pieces, key };
}

const joinChord = (modifiers: readonly string[], key: string) => [...modifiers, key].join('+');

/** The chord with one modifier flipped; the others keep their fixed order. */
export function toggleModifier(value: string, name: string): string {
  const { modifiers, key } = splitChord(value);
  const present = MODIFIERS.filter((m) => (m === name ? !modifiers.includes(m) : modifiers.includes(m)));
  return joinChord(present, key);
}

export function withKey(value: string, key: string): string {
  return joinChord(splitChord(value).modifiers, key);
}

/** Why the editor cannot apply the rule, or empty. */
export function chordProblem(rule: ShortcutRule): string {
  if (!rule.from.includes('+') || !rule.to.includes('+')) return '每组组合键至少选择一个修饰键';
  if (rule.from === rule.to) return '原快捷键和目标快捷键不能相同';
  return '';
}

export const rulesText = (rules: readonly ShortcutRule[]) => JSON.stringify(rules);
