// How a failure reaches the message line: a text as it stands, an error by
// its message, anything else (a refusal of the shell itself) as a fallback.
export function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return '操作失败，请重试';
}
