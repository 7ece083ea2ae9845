import { spillPageCount, stepSpill, type SpillPosition } from "./spill";
import { ENDS } from "./use_spill_text";

// Moves the spill view through a file too large to show whole: one page of the file at a time,
// or back to its two ends.
export function SpillPager(props: { position: SpillPosition; bodyBytes: number; disabled: boolean; onMove: (p: SpillPosition) => void }) {
  const { position, bodyBytes, disabled, onMove } = props;
  const previous = stepSpill(position, -1, bodyBytes);
  const next = stepSpill(position, 1, bodyBytes);
  const count = spillPageCount(bodyBytes);
  return (
    <div className="response-spill-pager" role="group" aria-label="Browse the saved response">
      <button type="button" disabled={disabled || !previous} onClick={() => previous && onMove(previous)}>
        Previous part
      </button>
      <output aria-label="Shown part">{position.kind === "ends" ? "Start and end" : `Part ${position.index + 1} of ${count}`}</output>
      <button type="button" disabled={disabled || !next} onClick={() => next && onMove(next)}>
        Next part
      </button>
      <button type="button" disabled={disabled || position.kind === "ends"} onClick={() => onMove(ENDS)}>
        Start and end
      </button>
    </div>
  );
}
