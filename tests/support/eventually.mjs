// Waiting in Node tests for something that another process brings about: a
// poll with a bound, never a sleep that hopes it was long enough.

/** The wait ran out: the bound and what was waited for are in the message. */
export class NotInTime extends Error {
  constructor(what, timeoutMs) {
    super(`${what} did not come about within ${timeoutMs} ms`);
    this.name = 'NotInTime';
  }
}

/**
 * Asks `check` (which may be async) until it gives a truthy value, and
 * resolves to that value; throws NotInTime once `timeoutMs` has passed. It is
 * asked once more at the bound, so an event that came while a busy machine
 * used up the time still counts. The pause grows from 10 ms to 50 ms: quick
 * for events that come at once, light for those that take seconds.
 */
export async function eventually(check, { timeoutMs = 20000, what = 'the awaited condition' } = {}) {
  const end = performance.now() + timeoutMs;
  for (let pause = 10; ; pause = Math.min(pause * 2, 50)) {
    const value = await check();
    if (value) return value;
    if (performance.now() >= end) {
      const last = await check();
      if (last) return last;
      throw new NotInTime(what, timeoutMs);
    }
    await new Promise((resolve) => setTimeout(resolve, pause));
  }
}
