import { useMemo, useState } from 'preact/hooks';
import { checkWasm } from './package';

type Run = (a: number, b: number) => number;

// The module is at most 100 bytes of straight-line arithmetic, so it is
// compiled on the spot; the rule is checked again before it runs.
function compile(source: string | undefined): Run | null {
  const bytes = checkWasm(source);
  if (!bytes) return null;
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes));
  return instance.exports.run as Run;
}

/** As a 32-bit integer: fractions cut off, wrapped modulo 2^32, not a number as 0. */
const int32 = (value: number) => value | 0;

export function WasmCalculator({ source }: { source?: string }) {
  // Compiled anew when the manifest brings another module: another tab may
  // upgrade or roll back the plugin while its page stays open here.
  const run = useMemo(() => compile(source), [source]);
  const [first, setFirst] = useState(2);
  const [second, setSecond] = useState(3);
  if (!run) return null;
  // Uncontrolled fields: a half-typed number ("-") must stay as typed.
  const field = (label: string, value: number, set: (n: number) => void) => (
    <label>
      {label}
      <input
        type="number"
        aria-label={label}
        defaultValue={String(value)}
        onInput={(e) => set(e.currentTarget.valueAsNumber)}
      />
    </label>
  );
  return (
    <div>
      {field('参数一', first, setFirst)}
      {field('参数二', second, setSecond)}
      <output>{String(run(int32(first), int32(second)))}</output>
    </div>
  );
}
