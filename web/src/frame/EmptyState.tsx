import { Inbox } from 'lucide-preact';

export function EmptyState({ text }: { text: string }) {
  return (
    <div class="empty">
      <Inbox />
      {text}
    </div>
  );
}
