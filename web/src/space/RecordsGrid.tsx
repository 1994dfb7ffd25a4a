// The Records board: one card per recent record, every value as plain text.
import { Sparkles } from 'lucide-preact';
import { Fragment } from 'preact';
import { createdText, dataMembers, valueText, type RecordRow } from './model';
import { Isolated } from './ServerText';
import { rowKey } from './SpaceOverview';

const dateTime = (date: Date) => date.toLocaleString();

export function RecordsGrid({ rows }: { rows: RecordRow[] }) {
  return (
    <div class="grid">
      {rows.map((row, i) => (
        <article key={rowKey(row, i)}>
          <header>
            <span>
              <Sparkles />
              <b>
                <Isolated text={valueText(row.dataset)} />
              </b>
            </span>
            <small>
              <Isolated text={createdText(row.created, dateTime)} />
            </small>
          </header>
          {dataMembers(row.data).map(([name, value]) => (
            <Fragment key={name}>
              <small>
                <Isolated text={name} />
              </small>
              <div>
                <Isolated text={valueText(value)} />
              </div>
            </Fragment>
          ))}
        </article>
      ))}
    </div>
  );
}
