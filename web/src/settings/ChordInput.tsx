// One chord of a rule: four modifier toggles and the main key.
import {
  MAIN_KEYS,
  MODIFIERS,
  SOURCE_FORBIDDEN_KEY,
  SOURCE_TITLE,
  splitChord,
  toggleModifier,
  withKey,
} from './chords';

export interface ChordInputProps {
  title: string;
  value: string;
  change: (value: string) => void;
}

export function ChordInput({ title, value, change }: ChordInputProps) {
  const { modifiers, key } = splitChord(value);
  const source = title === SOURCE_TITLE;
  return (
    <fieldset>
      <legend>{title}</legend>
      <div class="chord-input">
        {MODIFIERS.map((name) => (
          <button
            key={name}
            type="button"
            aria-pressed={modifiers.includes(name)}
            onClick={() => change(toggleModifier(value, name))}
          >
            {name}
          </button>
        ))}
        <select aria-label={`${title}主键`} value={key} onChange={(e) => change(withKey(value, e.currentTarget.value))}>
          {MAIN_KEYS.map((k) => (
            <option key={k} value={k} disabled={source && k === SOURCE_FORBIDDEN_KEY}>
              {k}
            </option>
          ))}
        </select>
      </div>
    </fieldset>
  );
}
